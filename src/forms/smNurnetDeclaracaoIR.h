// The income-tax payment statement's queries of the web portal Tnurnet (see smDeclaracaoIR.h): at
// school 61 only item 0 and the pre-enrolment item count in the instalments, every item in the
// text; only a company record with a city gives the city. QryAux: the years in which the student
// (codigo) has payments, newest first (ANO).
#pragma once

#include "forms/smDeclaracaoIR.h"

namespace apit8::forms {

struct smNurnetDeclaracaoIR : declaracaoIR::Form {
  explicit smNurnetDeclaracaoIR(db::Connection& conexao)
      : Form(conexao, {.nomeDoAluno = "QryAluno",
                       .itensDasParcelas = declaracaoIR::Itens::Portal61,
                       .itensDoTexto = declaracaoIR::Itens::Todos,
                       .cidade = declaracaoIR::Cidade::Obrigatoria}),
        QryAux("QryAux", &conexao,
               "select distinct extract(year from f.dtbaixa) as ano\n"
               "from financeiro f\n"
               "where f.codigo = :codigo and f.dtbaixa is not null\n"
               "order by 1 desc",
               {{"codigo", db::ParamType::Integer}}) {}

  db::Query QryAux;
};

}  // namespace apit8::forms
