// Queries of the re-enrolment gate and of the family's choices and dues on the re-enrolment site
// (TsmMOValidaDados, TsmMOEscolhas, TsmMODebitos). The free places, the online user and the
// pedagogical block are the dashboard's (smMOAlunoRegistro, smMOAluno); the queries here are
// those whose rule is their own. Statements whose column comes from a settings row are written
// by the operation from the catalogue's name of that column.
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"

namespace apit8::forms {

struct smMOValidaDados {
  explicit smMOValidaDados(db::Connection& conexao);

  // (codigo, ano) the student's overdue instalments of one year: unpaid, due before today, above
  // zero and not fully granted (the count in DEBITOS).
  db::Query QryDebitoDoAno;
  // (codigo) the names of the documents still to be handed in (DESCRICAO, trimmed), by name.
  db::Query QryDocumentos;
  // The option rows of the school year (conf 28 and 29), every column.
  db::Query QryOpcoes;
  // The student's current options: written from the option rows' columns (codigo, ano).
  db::Query QryEscolhas;
};

struct smMOEscolhas {
  explicit smMOEscolhas(db::Connection& conexao);

  // Written from the column the operation sets: (valor, codigo, ano) on the student's year row.
  db::Query QryGravaOpcao;
  // (sn, codigo) the consent to the use of the image: conf 25 `valor` when sn is 'S', else NULL.
  db::Query QryUsoDaImagem;
};

struct smMODebitos {
  smMODebitos(db::Connection& conexao, db::Connection& bd002);

  // (codigo) the contracting parties: of the year before the re-enrolment year when conf 1 is 1,
  // else of every year.
  db::Query QryContratante;
  // (codigo) the open debts with their amounts corrected to today, by due date. Money columns
  // are NUMERIC(15,2).
  db::Query QryDebito;
  // (descricao) the enrolment fee rows (ID_FINANCEIRO, DTBAIXA) of the student of that name in each
  // database, one row with a NULL ID_FINANCEIRO without any;
  // a name of several students fails.
  db::Query QryPagou;
  db::Query QryPagouBD002;
};

}  // namespace apit8::forms
