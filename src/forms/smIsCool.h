// The SQL that the school app's feeds of TSM and TJX share: the time window of the change feeds,
// the parts of the students' row that both modules write alike, and the statements that are the
// same in both. Each module's form (smSMIsCool, smJXIsCool) writes what differs itself: the class
// section of the students' feed and the groups feed.
#pragma once

#include <string>
#include <string_view>

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "shared/uConexao.h"

namespace apit8::forms {

// The five queries of the feeds; each module's form gives the two statements it writes its own way.
struct smIsCool {
  smIsCool(db::Connection& conexao, const std::string& alunosSql, const std::string& gruposSql);

  // The hosting's MySQL database with the copies of the schools' bank slips.
  db::Connection lorvan1{"lorvan1", mysqlParams("lorvan1")};

  // (TIME_TYPE, TIME) the students: the columns iscool::alunosSql lists.
  db::Query qryIsCoolAlunos;
  // (STUDENT_IDENTIFIER) the student's groups, by title: GROUP_TITLE, GROUP_TYPE, SCHOOLYEAR,
  // STUDENT_IDENTIFIER.
  db::Query qryIsCoolGrupos;
  // (TIME_TYPE, TIME) the staff, see iscool::funcionariosSql.
  db::Query qryIsCoolFunc;
  // (TIME_TYPE, TIME) the new occurrences, see iscool::ocorrenciasSql.
  db::Query qryIsCoolMsgOco;
  // (Escola, VENCIMENTO) on lorvan1: the slips due that day, see iscool::boletoSql.
  db::Query qryIsCoolMsgBoleto;
};

}  // namespace apit8::forms

namespace apit8::forms::iscool {

// Whether the time stamp `carimbo` (an SQL expression) lies in the window of :TIME_TYPE and
// :TIME: the whole units ("MINUTO", "HORA", "DIA") between it and the database's now, counted as
// DATEDIFF(SECOND ...) counts them and divided toward zero, are fewer than :TIME. A time stamp in
// the future is in the window for every positive :TIME; any other unit of up to six characters
// selects nothing, and a longer one is the database's error. Written as `carimbo` compared with a
// bound that the database computes once, so that an index on a time stamp column serves it.
std::string janela(std::string_view carimbo);

// The group name of an infant course (grade '0'): the first of "GRUPO 1" to "GRUPO 5" that its
// description contains, whatever the case, or ''.
std::string grupoInfantil();
// Whether the course is of grade '0' (a NULL grade is '0').
std::string serieZero();

// The students of the current year whose registration lies in `filtro` (a condition of the caller's
// own SQL, normally janela("a.dtcadastro")), ordered by name, with `secao` as GROUP_SECTION:
// SCHOOLYEAR, FULL_NAME, IDENTIFIER, BIRTHDATE, ACTIVE, GROUP_MEMBER_TYPE, GROUP_TYPE, GROUP_GRADE,
// GROUP_SECTION, GROUP_LEVEL, GROUP_SHIFT, GROUP_TITLE, STUDENT_EMAIL, CONCIERGE_EMAIL, LEGAL_EMAIL,
// OTHER_EMAIL, FINANCIAL_EMAIL, PEDAGOGICAL_EMAIL, FATHER_EMAIL, MOTHER_EMAIL.
std::string alunosSql(std::string_view secao, std::string_view filtro);

// The activity rows of one student (:STUDENT_IDENTIFIER) in the current year, one per slot
// atividade1 to atividade4 that is set, from the year records that also meet `condicao` (SQL of
// the caller, "" for none): GROUP_TITLE, GROUP_TYPE, SCHOOLYEAR, STUDENT_IDENTIFIER, unordered.
std::string atividadesSql(std::string_view condicao);

// The staff whose newest log entry of tag '10038' (1 January of the current year at 23:59 without
// one) lies in the window, by name: ACTIVE, FULL_NAME, EMAIL, CARGO, PHONE_NUMBER.
std::string funcionariosSql();

// The occurrences registered in the window, of students with a contracting party this year:
// STUDENT_IDENTIFIER, MESSAGE, CONCIERGE_EMAIL, LEGAL_EMAIL, OTHER_EMAIL, FINANCIAL_EMAIL,
// PEDAGOGICAL_EMAIL.
std::string ocorrenciasSql();

// (MySQL) The slips of school :Escola due on :VENCIMENTO (the text "dd/mm/yyyy" the service
// computes): STUDENT_IDENTIFIER, MESSAGE, CONCIERGE_EMAIL, LEGAL_EMAIL, FINANCIAL_EMAIL,
// PEDAGOGICAL_EMAIL, OTHER_EMAIL. MySQL answers the aliases as written: they are upper case.
std::string boletoSql();

}  // namespace apit8::forms::iscool
