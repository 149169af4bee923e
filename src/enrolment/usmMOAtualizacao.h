// TsmMOAtualizacao: the family's corrections of the registration data (the student's address and
// documents, the contracting party with the responsible party, the parents), each written by one
// statement whose parameters are filled from the body keys of the same names, and every change
// added to the student's pending notice (the change log) for the school.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "enrolment/usmMO.h"
#include "forms/smMOAtualizacao.h"

namespace apit8 {

class TsmMOAtualizacao : public TsmMO {
 public:
  static void registrar(rest::ServerClass& c);

  // POST AtualizaAluno: {"CODIGO", "ENDERECO", ..., "RG"}: 200 [{"Message":"Ok"}].
  Answer updateAtualizaAluno(json::Value Data);
  // POST AtualizaContratante: {"CODIGO", "ENDERECO", ..., optional "DTNASC", optional "RGRES" with
  // the responsible party's keys}: 200 [{"Message":"Ok"}]; the notice is mailed at schools 21
  // and 14.
  Answer updateAtualizaContratante(json::Value Data);
  // POST AtualizaFiliacao: [mother, father, guardian], "CODIGO" in the last: the REST layer's
  // empty result.
  Answer updateAtualizaFiliacao(json::Value Data);

 private:
  // The code of the district named `bairro` within the city named `municipio`, filed under that
  // city when missing; the city comes from the table, or else from the city service.
  // `chaves`: the body keys the two names came from, which a refusal of either names.
  struct ChavesDoEndereco {
    std::string_view municipio = "MUNICIPIO", bairro = "BAIRRO";
  };
  std::int64_t codigoBairro(const std::string& municipio, const std::string& bairro, const ChavesDoEndereco& chaves);
  // The code of the city named `municipio`, inserted or refreshed from the city service.
  std::int64_t codigoMunicipio(const std::string& municipio, std::string_view chave);

  // One walk over the parameters of a write statement (see the .cpp).
  struct Regras;
  using Especial = std::function<std::optional<db::Value>(const std::string& nome)>;
  std::string percorrer(db::Query& escrita, const json::Value& corpo, db::DataSet* atuais, const Regras& regras,
                        const Especial& especial);
  // The district parameter's value: NULL for a blank name.
  db::Value bairro(const std::string& municipio, const std::string& bairro, const ChavesDoEndereco& chaves);
  // The notice: the earlier text of the student's notice, trimmed, and the post.
  std::string avisoAnterior(std::int64_t codigo);
  void enviarAviso(std::int64_t codigo, const std::string& aviso, int escola);

  forms::smMOAtualizacao form{Conexao};
  // The parameter being filled or compared (the failure's log line names it).
  std::string vTexto;
  // Cities resolved in this call, by the name asked for (upper-cased, trimmed).
  std::map<std::string, std::int64_t> municipios_;
};

}  // namespace apit8
