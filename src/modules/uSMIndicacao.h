// TSMIndicacao: the referral programme. An invitation issues a referral token (updateIndique);
// the invited family asks whether the token is still free (buscaIndicacao) and signs up
// (updateIndicacao): parents and responsible person, the student, the enrolment in the course of
// the referrals, the contracting party and the discount row that ties the student to the token.
//
// Settings of apiT8.ini, section "IND" (read at each sign-up): Ativo ("N" switches the sign-up
// off), idCurso, anoDesconto, valDescontoIndicado, perDescontoIndicado, ano.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "forms/smSM.h"
#include "modules/uSM.h"

namespace apit8 {

class TSMIndicacao : public TSM {
 public:
  static void registrar(rest::ServerClass& c);

  // GET "buscaIndicacao"/Token: [{"Message": "Ok"}] while no sign-up used the token, else 400.
  Answer buscaIndicacao(std::string Token);
  // POST "Indicacao": the sign-up form. One transaction: a refusal or any failing statement
  // writes nothing and is answered 400 {"message"}; a body that is no object is the REST layer's.
  Answer updateIndicacao(json::Value Data);
  // POST "Indique": {"iToken", "nome", ...}: prepares the invitation (the referral page's short
  // link in the template "templates/indique.html"), records the token as issued and answers the
  // posted object. Nothing is mailed.
  Answer updateIndique(json::Value Data);

  // The invitation: the template with "<%nomeAmigo%>", "<%link%>" and "<%texto%>", in this
  // order, each replaced at its first occurrence in the template (never inside a value put in).
  static std::string convite(const std::string& modelo, const std::string& nome, const std::string& link);

 private:
  // The key (column `campo`) of the row of `tabela` whose descricao is `descricao`, the row
  // inserted when there is none; "" (logged) when that fails, except for a text the database
  // cannot hold, which is refused naming `chave`, the body key it came from.
  std::string buscaOuInclui(std::string_view tabela, const std::string& descricao, std::string_view campo,
                            const std::string& chave);
  // The code of the district `bairro` of the city `municipio` (state `uf`), inserting the city
  // and the district when they are missing; "" (logged) when that fails, except for a text the
  // database cannot hold (refused naming the body key of the district or of the city). A blank
  // city is none (-1).
  struct ChavesDoBairro {
    std::string bairro, municipio, uf;
  };
  std::string buscaBairro(const std::string& bairro, const std::string& municipio, const std::string& uf,
                          const ChavesDoBairro& chaves);

  db::Value valor(const json::Value& corpo, const forms::Campo& campo, std::string_view prefixo);
  std::int64_t incluirPessoa(const json::Value& corpo, const forms::Papel& papel);

  forms::smSMIndicacao form{Conexao};
};

}  // namespace apit8
