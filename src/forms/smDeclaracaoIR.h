// The queries of the income-tax payment statement (see shared/uDeclaracaoIR.h), which the general
// module, the web portal and the per-school module each hold on their own form with their own
// rules: which items count, and whether the school's city must exist.
//
//   QryAlunoIR (QryAluno in the portal)  (codigo, cboCntRes, Ano, AnoBaixa) the student rows: one
//       per school company that issued instalments paid in AnoBaixa, per school-year record and
//       contracting party (only those of the year Ano when conf 1 is 1), by course, class,
//       company and name
//   qryDeclaracaoIR                      (codigo, idEmpresaescola, anoBaixa) the paid instalments
//   qryTexto                             (matricula, ano, idEmpresaEscola) the courses and years
//   qryCidade                            the school's city (CIDADE) from its first company record
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "shared/uDeclaracaoIR.h"

namespace apit8::forms::declaracaoIR {

enum class Itens {
  Todos,             // every item of consumption
  SoMensalidade148,  // at school 148 (config.codigo) only item 0
  Portal61,          // at school 61 only item 0 or the pre-enrolment item (config.ic_prematricula)
};

enum class Cidade {
  Opcional,     // a company record without a city takes part (no city: empty text)
  Obrigatoria,  // only company records with a city
};

struct Regras {
  const char* nomeDoAluno = "QryAlunoIR";
  Itens itensDasParcelas = Itens::SoMensalidade148;
  Itens itensDoTexto = Itens::SoMensalidade148;
  Cidade cidade = Cidade::Opcional;
};

struct Form {
  Form(db::Connection& conexao, const Regras& regras);

  db::Query QryAlunoIR;
  db::Query qryDeclaracaoIR;
  db::Query qryTexto;
  db::Query qryCidade;

  apit8::declaracaoIR::Consultas consultas() { return {QryAlunoIR, qryDeclaracaoIR, qryTexto, qryCidade}; }
};

}  // namespace apit8::forms::declaracaoIR
