// The components of the web-portal module Tnurnet, as data: its two connections, the block flag
// that several features read, and each feature's queries.
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "shared/Frame.h"
#include "shared/uConexao.h"

namespace apit8::forms {

struct smNurnet {
  smNurnet();

  // The school's Firebird database ([DADOS] of apiT8.ini).
  db::Connection Conexao{"Conexao", firebirdParams()};
  // The portal's database on the hosting (notices); it connects only when the notices are read.
  db::Connection verantic_qde{"verantic_qde", mysqlParams("verantic_qde")};

  // (codigo) One row for a student of table aluno: BLOQUEADO "S" when the portal must block the
  // student, else "N". Only school 80 blocks: when the reason of the student's newest pedagogic
  // block has a kind other than "D" (no block counts as "D"), when the renewal procedure returns
  // more than 0, when the student has concluded or graduated, or has an enrolment with a leave.
  db::Query QryBloq;
};

// Login with the web password.
struct smNurnetLogin {
  explicit smNurnetLogin(db::Connection& conexao);

  // (codEscola, pmatricula, pSenhaNet) One row per course the student is enrolled in without
  // leave, when the school's code, the student's code and the web password (the student's own
  // or a contracting party's) match and the student has not concluded. 19 columns, from ESCOLA
  // to DTNASC (year-month-day without leading zeros).
  db::Query QryLoginTec;
};

// Open and overdue instalments, and the renewal state.
struct smNurnetDebitos {
  explicit smNurnetDebitos(db::Connection& conexao);

  // (codigo) TOTAL: the student's unpaid instalments, due or not.
  db::Query QryTemDebito;
  // (codigo, hoje) The overdue instalments with their corrected values, at schools 21, 148 and
  // 174 only, oldest first.
  db::Query QryDebito;
  // (codigo, diahoje, diafim: days since 30/12/1899) The renewal state of the student, one row per
  // enrolment.
  db::Query QryCR;
};

// The homework diary.
struct smNurnetTarefas {
  explicit smNurnetTarefas(db::Connection& conexao);

  // (codigo, ano, anotexto) The registered entries of the year for the student's course and
  // class, newest first.
  db::Query QryTarefa;
  // (codigo, pular) Ten entries of the student's subjects for the whole course, after `pular`.
  db::Query QryCarregaTarefa;
  inline static const frame::FieldMap kTarefa{{"Id", "ID"},
                                              {"Codigo", "CODIGO"},
                                              {"Data", "DATA"},
                                              {"Disciplina", "DISCIPLINA"},
                                              {"Descricao", "DESCRICAO"},
                                              {"CasaSala", "CASASALA"},
                                              {"CodDisciplina", "CODDISCIPLINA"},
                                              {"Conteudo", "CONTEUDO"},
                                              {"Casa", "CASA"},
                                              {"Sala", "SALA"}};
};

// The notices of the portal.
struct smNurnetVejaMais {
  smNurnetVejaMais(db::Connection& conexao, db::Connection& portal);

  // (codigo) The student's course, class and course group, latest enrolment first.
  db::Query QryDados;
  // (ESCOLA, DESCRICAO, IDCURSO, GRUPO, TURMA) on the portal's database: the notices of the
  // school for that audience (a NULL DESCRICAO: of every description), newest first.
  db::Query QryVejaMais;
  static json::Value dataDoAviso(const db::Field& f);
  inline static const frame::FieldMap kVejaMais{
      {"Id", "ID"},
      {"Escola", "ESCOLA"},
      {"Descricao", "DESCRICAO"},
      {.key = "dataHora", .field = "DATAHORA", .value = &smNurnetVejaMais::dataDoAviso},
      {"Ordem", "ORDEM"},
      {"Link", "LINK"},
      {"NFClassificacaoFin2", "NFCLASSIFICACAOFIN2"},
      {"Usuario", "USUARIO"}};
};

}  // namespace apit8::forms
