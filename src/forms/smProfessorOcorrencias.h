// Queries of the teachers' app occurrences, observations and daily log.
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "shared/Frame.h"

namespace apit8::forms {

// The queries that store one occurrence and read it back; attendance stores its absence
// occurrences with them too.
struct smProfessorRegistroDeOcorrencias {
  explicit smProfessorRegistroDeOcorrencias(db::Connection& conexao);

  // One occurrence (ID) as the app shows it and the product mails it: school, reporter, mail
  // account and the family's addresses. DETALHE "S" answers the occurrence text as DETALHE, any
  // other value the type's description. No row unless the type is pedagogical and the student
  // has an enrolment in the current school year.
  db::Query QryBuscaAO;
  // QryBuscaAO as the app reads a stored occurrence ("DtCadastro" and "Publica" follow).
  inline static const frame::FieldMap kOcorrenciaLida{
      {"Escola", "ESCOLA"},   {"Codigo", "CODIGO"},     {"Aluno", "ALUNO"}, {"Descricao", "DESCRICAO"},
      {"Detalhe", "DETALHE"}, {"Data", "DATA"},         {"Hora", "HORA"},   {"Positivo", "POSITIVO"},
      {"Relator", "RELATOR"}, {"Telefone", "TELEFONE"}, {"Email", "EMAIL"}};

  // What a new occurrence is made of: the user's name (CODIGO), the reporter of that name
  // (DESCRICAO) and a new reporter (ID, DESCRICAO), the occurrence type (CODIGO), the insert.
  db::Query qryUsuarioNome;
  db::Query QryRelator;
  db::Query qryIncRelator;
  db::Query QryOcorrencia;
  db::Query QryIncAO;
};

struct smProfessorOcorrencias {
  explicit smProfessorOcorrencias(db::Connection& conexao);

  // A teacher's occurrences in force for one student, newest first (USUARIO, CODIGO).
  db::Query QryBuscaOcorrencia;
  inline static const frame::FieldMap kOcorrenciaDoAluno{
      {"Id", "ID"},           {"Data", "DATA"},  {"Codigo", "OCORRENCIA"}, {"Descricao", "DOCORRENCIA"},
      {"Detalhe", "DETALHE"}, {"IdWeb", "IDWEB"}};
  // A student of the classes form's QryAlunos2 as Ocorrencia2021 lists it ("Ocorrencia" follows).
  inline static const frame::FieldMap kAlunoDoProfessor{
      {"Codigo", "CODIGO"}, {"Descricao", "DESCRICAO"}, {"CTN", "CTN"}};

  // One observation (ID), or the observations in force of a student (IDALUNO) in a subject
  // (IDDISCIPLINA) of the working year, or of a course (IDCURSO) for schools that work by
  // courses; a NULL parameter does not filter. Newest first.
  db::Query qryAlunoObs;
  // A new observation; an observation marked deleted (ID).
  db::Query qryIncAlunoObs;
  db::Query qryDelAlunoObs;

  // The daily-log categories; the items of one category for the students of a class on a day
  // (DATA, IDCATEGORIACOTIDIANO, IDCURSO, TURMA).
  db::Query qryCategoriaCotidiano;
  db::Query QryCotidiano;
};

}  // namespace apit8::forms
