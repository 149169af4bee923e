#include "slips/uBradesco.h"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "platform/format/Encoding.h"
#include "platform/http/Client.h"
#include "platform/json/Json.h"
#include "slips/SlipDiscounts.h"

namespace apit8::slips {

namespace {

constexpr const char* kGatewayPath = "/bradesco/assinaturaPKCS7PHP.php";

std::string cut(std::string_view text, std::size_t start, std::size_t count) {
  return format::CodePointSubstr(text, start, count);
}

std::string first(std::string_view text, std::size_t count) { return cut(text, 0, count); }

// The text without its last code point ("" for an empty one).
std::string withoutLast(std::string_view text) {
  const std::size_t n = format::CodePointLength(text);
  return n == 0 ? std::string() : cut(text, 0, n - 1);
}

// A fine rate in the layout's format: percent with five decimals, no separator, 8 digits (2 %
// "00200000").
std::string finePercent(float rate) {
  const long long scaled = std::llround(static_cast<double>(rate) * 100000.0);
  std::string digits = std::to_string(scaled < 0 ? 0 : scaled);
  if (digits.size() < 8) digits.insert(0, 8 - digits.size(), '0');
  return digits;
}

// The payer's CPF or CNPJ as the layout takes it: 14 digits, zeros before a CPF's 11.
std::string fourteen(std::string digits) {
  if (digits.size() < 14) digits.insert(0, 14 - digits.size(), '0');
  return digits;
}

json::Value request(const TCobranca& c) {
  const Day today = c.Settings().today();
  // Interest and fine run from the fine's day; without one there is no fine and interest runs
  // from the due date.
  const bool fineDay = c.DtMulta().serial != 0;
  const std::string days = fineDay ? dayDifference(c.DtVenc(), c.DtMulta()) : "0";
  // A fine held as a rate only goes as the bank's percentage fine.
  const bool fineRate = fineDay && c.ValMulta().isZero() && c.pcMulta() > 0;
  const std::string& cnpj = c.BeneficiarioCNPJ();
  json::Value o = json::Value::object();
  o.add("nuCPFCNPJ", cut(cnpj, 0, 8));
  o.add("filialCPFCNPJ", cut(cnpj, 8, 4));
  o.add("ctrlCPFCNPJ", cut(cnpj, 12, 2));
  o.add("cdTipoAcesso", "2");
  o.add("clubBanco", c.Settings().bradescoClubCode);
  o.add("cdTipoContrato", "48");
  o.add("nuSequenciaContrato", "0");
  o.add("idProduto", "09");
  o.add("nuNegociacao", c.Agencia() + "0000000" + first(c.Conta(), 7));
  o.add("cdBanco", "237");
  o.add("eNuSequenciaContrato", "0");
  o.add("tpRegistro", "1");
  o.add("cdProduto", "0");
  o.add("nuTitulo", withoutLast(c.NNro()));
  o.add("nuCliente", c.SeuNumero());
  o.add("dtEmissaoTitulo", dottedDate(today));
  o.add("dtVencimentoTitulo", dottedDate(c.DtVenc()));
  o.add("tpVencimento", "0");
  o.add("vlNominalTitulo", cents(c.ValTitulo()));
  o.add("cdEspecieTitulo", "04");
  o.add("tpProtestoAutomaticoNegativacao", "0");
  o.add("prazoProtestoAutomaticoNegativacao", "0");
  o.add("controleParticipante", "");
  o.add("cdPagamentoParcial", "");
  o.add("qtdePagamentoParcial", "0");
  o.add("percentualJuros", "0");
  o.add("vlJuros", cents17(c.ValJuros()));
  o.add("qtdeDiasJuros", days);
  o.add("percentualMulta", fineRate ? finePercent(c.pcMulta()) : "0");
  o.add("vlMulta", cents17(fineDay ? c.ValMulta() : Currency{}));
  o.add("qtdeDiasMulta", days);
  // The discounts in the bank's order, each ending after the issue day; the places left go as
  // none.
  const TArrayOfCobrancaDesconto descontos = bankDiscounts(c, {.bank = "Bradesco", .mayEndOnIssueDay = false});
  for (std::size_t i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    const bool given = i <= descontos.size();
    o.add("percentualDesconto" + n, "0");
    o.add("vlDesconto" + n, given ? cents(descontos[i - 1].Valor()) : "0");
    o.add("dataLimiteDesconto" + n, given ? dottedDate(descontos[i - 1].Data()) : "");
  }
  o.add("prazoBonificacao", "0");
  o.add("percentualBonificacao", "0");
  o.add("vlBonificacao", "0");
  o.add("dtLimiteBonificacao", "");
  o.add("vlAbatimento", cents(c.Abatimento()));
  o.add("vlIOF", "0");
  o.add("nomePagador", first(c.PagadorNome(), 70));
  o.add("logradouroPagador", first(c.PagadorEndereco(), 40));
  o.add("nuLogradouroPagador", "0");
  o.add("complementoLogradouroPagador", "");
  o.add("cepPagador", cut(c.PagadorCEP(), 0, 5));
  o.add("complementoCepPagador", cut(c.PagadorCEP(), 5, 3));
  o.add("bairroPagador", first(c.PagadorBairro(), 40));
  o.add("municipioPagador", first(c.PagadorMunicipio(), 30));
  o.add("ufPagador", c.PagadorUF());
  o.add("cdIndCpfcnpjPagador", c.PagadorTipo());
  o.add("nuCpfcnpjPagador", fourteen(c.PagadorCpfCnpj()));
  o.add("endEletronicoPagador", "");
  o.add("nomeSacadorAvalista", first(c.BeneficiarioNome(), 40));
  o.add("logradouroSacadorAvalista", first(c.BeneficiarioLogradouro(), 40));
  o.add("nuLogradouroSacadorAvalista", "0");
  o.add("complementoLogradouroSacadorAvalista", "");
  o.add("cepSacadorAvalista", cut(c.BeneficiarioCEP(), 0, 5));
  o.add("complementoCepSacadorAvalista", cut(c.BeneficiarioCEP(), 5, 3));
  o.add("bairroSacadorAvalista", first(c.BeneficiarioBairro(), 40));
  o.add("municipioSacadorAvalista", first(c.BeneficiarioMunicipio(), 30));
  o.add("ufSacadorAvalista", c.BeneficiarioUF());
  o.add("cdIndCpfcnpjSacadorAvalista", "2");
  o.add("nuCpfcnpjSacadorAvalista", cnpj);
  o.add("endEletronicoSacadorAvalista", "");
  return o;
}

// Raised when the gateway's answer is no code; its message quotes the answer's start.
class NotACode : public std::runtime_error {
 public:
  explicit NotACode(std::string_view text)
      : std::runtime_error("'" + excerpt(text) + "' is not a valid integer value") {}

 private:
  static std::string excerpt(std::string_view text) {
    return quotedExcerpt(text, 100) + (format::CodePointLength(text) > 100 ? "..." : "");
  }
};

// The answer body, blanks around it stripped, as a decimal integer of 32 bits: an optional sign
// and digits only.
std::int32_t code(const std::string& body) {
  const std::string text = format::Trim(body);
  if (const std::optional<std::int32_t> value = decimalOf<std::int32_t>(text)) return *value;
  throw NotACode(text);
}

}  // namespace

TBradesco::TBradesco(const TCobranca& ACobranca) {
  FcErro = -1;
  const json::Value object = request(ACobranca);
  FJsonEntrada = json::writeEscaped(object);
  const std::string plain = json::writePlain(object);

  const SlipSettings& settings = ACobranca.Settings();
  std::string gateway = format::Trim(settings.bradescoGatewayURL);
  while (!gateway.empty() && gateway.back() == '/') gateway.pop_back();
  if (gateway.empty()) {
    FmErro = "the address of the Bradesco signing gateway is not set";
    return;
  }
  try {
    const http::Answer answer =
        http::send({.method = "POST",
                    .url = gateway + kGatewayPath,
                    .headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}},
                    .body = http::formEncode({{"data", plain}})},
                   settings.httpOptions());
    // The status plays no part: the body is the code, or the call failed.
    FcErro = code(answer.body);
  } catch (const http::Error& e) {
    FcErro = -1;
    FmErro = e.what();
  } catch (const NotACode& e) {
    FcErro = -1;
    FmErro = e.what();
  }
}

}  // namespace apit8::slips
