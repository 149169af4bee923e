// Queries of the acceptance token of the re-enrolment documents, on either database: the student
// found by name, the token (aluno.matricula_origem) with its issue time and tries (the service's
// table apit8_tokenaceite), the bounds of tokens sent and wrong tries in a window
// (apit8_tokenlimite), and the contracting party of the re-enrolment year.
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"

namespace apit8::forms {

struct smMOToken {
  explicit smMOToken(db::Connection& conexao);

  // (descricao) CODIGO of the students of that name, the lowest code first.
  db::Query QryAlunoPorNome;
  // (codigo) TOKEN (NULL when none), IDADE (seconds since it was issued, NULL without an issue
  // row), TENTATIVAS; no row for an unknown student.
  db::Query QryToken;
  // (novo, codigo, antigo) the new token, only while the stored one is still `antigo`.
  db::Query QryTrocaToken;
  // (codigo) the issue row of a new token: now, no tries.
  db::Query QryEmiteToken;
  // (codigo) one try taken, while fewer than five were; and one given back.
  db::Query QryTentativa;
  db::Query QryDevolveTentativa;
  // The window of the student's tokens sent and wrong tries (the service's table
  // apit8_tokenlimite): (codigo) ENVIADOS, ERROS, IDADE (seconds since the window began); no row
  // before the first.
  db::Query QryLimite;
  // (codigo) the window's row, made when there is none.
  db::Query QryAbreLimite;
  // (codigo, segundos) a new window, when the one in force began that long ago or more.
  db::Query QryRenovaLimite;
  // (codigo, maxEnviados, maxErros) one token sent, while both bounds allow it.
  db::Query QryEnvioNoLimite;
  // (codigo, maxErros) one wrong try taken, while the bound allows it; and one given back.
  db::Query QryErroNoLimite;
  db::Query QryDevolveErro;
  // (codigo) the contracting party of the re-enrolment year (conf 12 `valor`, trimmed):
  // DESCRICAO, CELULAR1, EMAIL, ESCOLA (empresa.nome).
  db::Query QryContratanteDoAno;
  // (codigo) what the mails of the signed documents need, from the party of the year with the
  // student's enrolment of that year: EMAIL, ESCOLA, CONTRATANTE, ALUNO, EMAILCC (conf 26 `chave`).
  db::Query QryCorreioDoAno;
};

}  // namespace apit8::forms
