// Santander's title service: the operations of `CobrancaV3Endpoint` and the types their messages
// carry. A field that is not set travels not at all; an answer sets the fields it carries. Each
// field is an unqualified element of its own name, in the order declared here; the operation's
// element is in the service's namespace, its argument "dto" and result "return" unqualified.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/http/Client.h"

namespace apit8::slips {

using OptionalText = std::optional<std::string>;

// The request of registraTitulo and consultaTitulo.
struct tituloGenericRequest {
  OptionalText dtNsu{};       // the date of the transaction number, "ddMMyyyy"
  OptionalText estacao{};     // the account's station code
  OptionalText nsu{};         // the transaction number
  OptionalText ticket{};      // from the ticket service
  OptionalText tpAmbiente{};  // the environment marker
};

// The title as registered.
struct tituloDto {
  OptionalText aceito{}, cdBarra{}, codPartilha1{}, codPartilha2{}, codPartilha3{}, codPartilha4{}, dataDesconto2{},
      dataDesconto3{}, dtEmissao{}, dtEntr{}, dtLimiDesc{}, dtVencto{}, especie{}, linDig{}, mensagem{}, nomeAvalista{},
      nossoNumero{}, numDocAvalista{}, pcIof{}, pcJuro{}, pcMulta{}, qtDiasBaixa{}, qtDiasMulta{}, qtDiasProtesto{},
      qtdParciais{}, seuNumero{}, tipoDocAvalista{}, tipoPagto{}, tipoValor{}, tpDesc{}, tpProtesto{}, valorDesconto2{},
      valorDesconto3{}, valorMaximo{}, valorMinimo{}, valorPartilha1{}, valorPartilha2{}, valorPartilha3{},
      valorPartilha4{}, vlAbatimento{}, vlDesc{}, vlNominal{};
};

// The payer as registered.
struct pagadorDto {
  OptionalText bairro{}, cep{}, cidade{}, ender{}, nome{}, numDoc{}, tpDoc{}, uf{};
};

// The covenant.
struct convenioDto {
  OptionalText codBanco{}, codConv{};
};

// The answer of registraTitulo and consultaTitulo.
struct tituloGenericResponse {
  OptionalText codcede{};
  std::optional<convenioDto> convenio{};
  OptionalText descricaoErro{};
  OptionalText dtNsu{};
  OptionalText estacao{};
  OptionalText nsu{};
  std::optional<pagadorDto> pagador{};
  OptionalText situacao{};  // the outcome code in decimal; 0 means registered
  std::optional<tituloDto> titulo{};
  OptionalText tpAmbiente{};
};

// A client of the title service at one address. Each call raises http::Error or
// http::soap::AnswerError when the transport fails, http::soap::Fault for a SOAP fault (its
// message the faultstring), and http::soap::BadEnvelope for an answer without its "return".
class CobrancaV3Endpoint {
 public:
  CobrancaV3Endpoint(std::string url, std::string namespaceURI, http::Options options);

  tituloGenericResponse registraTitulo(const tituloGenericRequest& dto) const;
  tituloGenericResponse consultaTitulo(const tituloGenericRequest& dto) const;
  std::string getVersion() const;

  // The request envelope of an operation: with the dto's set fields, or without an argument.
  std::string envelope(std::string_view operation, const tituloGenericRequest* dto) const;
  // An answer of registraTitulo or consultaTitulo read into its type.
  static tituloGenericResponse readResponse(std::string_view answer);

 private:
  std::string call(std::string_view operation, const tituloGenericRequest* dto) const;

  std::string url_;
  std::string namespace_;
  http::Options options_;
};

}  // namespace apit8::slips
