// Queries of the teachers' app grade sheets and grade entry: the grade-entry windows, the grade
// columns a teacher sees and may fill or change, the class grade sheets, and the records that
// grade entry hands to the grade engine.
//
// The grade-entry window rule lives here once (see janelaAbreColuna in the .cpp): every query
// that asks whether a window is open for a teacher, a class, a subject and a column uses it.
#pragma once

#include <string>
#include <vector>

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "shared/Frame.h"

namespace apit8::forms {

struct smProfessorNotas {
  explicit smProfessorNotas(db::Connection& conexao);

  // --- Columns and rights ---
  // The units with an open window (IDCURSO, DISCIPLINA code, TURMA, USUARIO).
  db::Query qryUnd;
  // The columns of a unit: typed ones opened by a window, computed ones of the unit
  // (IDCURSO, DISCIPLINA code, TURMA, USUARIO, UND).
  db::Query qryDigitacaoNota;
  // The typed columns opened for a teacher (USUARIO, ID_CURSO, TURMA, ID_DISCIPLINA).
  db::Query qryUsuarioCampo;
  // The columns of a course subject with the teacher's rights PODEDIGITAR and PODEALTERAR
  // (IDCURSO, IDDISCIPLINA, TURMA, USUARIO, OPERACAO: the grade-change right's code).
  db::Query qryDigitacaoNota2;
  // The columns of the newer grade sheet (IDCURSO, IDDISCIPLINA, TURMA, USUARIO, IDCD).
  db::Query qryDigitacaoNota2021;
  inline static const frame::FieldMap kColuna2021{
      {"Id", "ID"},       {"Field", "CODIGO"}, {"Caption", "DESCRICAO"}, {"Detail", "DETALHE"},
      {"Group", "GRUPO"}, {"CD", "VALOR"},     {"Format", "FORMATO"},    {"MaxValue", "NOTAMAXIMA"}};

  // --- Class grade sheets ---
  // The students of a class in a subject, read from the classes feature's student list
  // (smProfessorTurmas::qryAlunos).
  inline static const frame::FieldMap kAlunoDaTurma{
      {"CODIGO", "CODIGO"}, {"NRO", "NRO"}, {"DESCRICAO", "DESCRICAO"}, {"NOME", "NOME"}};
  // The students of a course subject in a class (IDCURSO, TURMA, USUARIO, IDDISCIPLINA).
  db::Query QryAlunosNota;
  inline static const frame::FieldMap kAlunoNota{{"CODIGO", "CODIGO"}, {"DESCRICAO", "DESCRICAO"}, {"NOME", "NOME"}};
  // The students of a class by spdisciplina (IDCURSO, TURMA, IDDISCIPLINA, USUARIO).
  db::Query QryAlunos2021;
  inline static const frame::FieldMap kAluno2021{{"Codigo", "CODIGO"}, {"Nome", "DESCRICAO"}, {"Foto", "CODIGO"}};
  // The unit weights of a formula record (IDFCM3).
  db::Query QryFcm2021;
  // A student's stored grades; the select list is set by the operation from checked names.
  db::Query QryNotasAluno;

  // --- Grade entry ---
  // The column definitions: campo, valor ("D"/"C"), visivel, in unit and order.
  db::Query QryCampos;
  // The student's grade record; its SQL is set by grade entry from checked column names.
  db::Query QryCds;
  // The formula record with gcliente and the year's notamaxima (CODIGO).
  db::Query QryFcm3;
  // The rounding lookup of the grade engine (VALOR, IDFCM3).
  db::Query QryRound;
  // The grade engine's scratch query (the engine sets its statements).
  db::Query QryTemp;
  // Grouped subjects of a student after grade entry: the procedure SPGRAVADISCIPLINAAGRUPADA run
  // with its four parameters (YCODIGO, YANO, YDISCIPLINA, YUSUARIO) declared here, so that a
  // call does not read them from the catalogue.
  db::Query SpGravaDisciplinaAgrupada;
  // The student's row locked in the post's transaction (CODIGO): grade entries of one student
  // wait for each other there, whatever host runs them, until the one holding it commits.
  db::Query qryTravaAluno;

  // --- Look-ups ---
  // A concept turned into a number and back (VALOR, ANO): RETORNO.
  db::Query qryNotaConceito;
  // A subject by its code (DISCIPLINA): ID and its grade flag NOTA.
  db::Query qryDisciplina;
  // The class of a student in a course (CODIGO, IDCURSO), of the current year for client type 1.
  db::Query qryTurmaDoAluno;
};

// The select item of a stored grade column, read as a number: an empty text (a cleared grade)
// and NULL read as -1. `coluna` must be a quoted identifier checked against the catalogue.
std::string notaComoNumero(const std::string& coluna);

// The SQL of a student's grade record over the typed visible columns `itens` (each a select item
// made by notaComoNumero with its alias). Parameters: CODIGO, DISCIPLINA, PDISCIPLINA, IDCURSO,
// USUARIO, TPCLIENTE.
std::string sqlRegistroDeNotas(const std::vector<std::string>& itens);

// The SQL of the stored rows of a subject of up to `alunos` students at once, with the select
// items `itens`; the students' codes are the parameters :c0, :c1, ... (NULL for the places left
// over). `chave` picks the rows: by the current year (conf 24 valor) for client type 1 and by
// course otherwise (parameters DISCIPLINA, IDCURSO), or always by conf 24 chave (DISCIPLINA).
// The student's code comes first as CODIGO_DO_ALUNO, then the items; ordered by student, then
// by year and id, newest first.
enum class ChaveDaNota { AnoOuCurso, AnoChave };
std::string sqlNotasDosAlunos(const std::vector<std::string>& itens, ChaveDaNota chave, std::size_t alunos);

}  // namespace apit8::forms
