// The queries of the portal's grade sheets (Tnurnet).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/db/Connection.h"
#include "platform/db/Query.h"

namespace apit8::forms {

struct smNurnetNotas {
  explicit smNurnetNotas(db::Connection& conexao);

  // (codigo) One row per active, ungrouped subject of the student, by subject name: DISCIPLINA,
  // DDISCIPLINA, VA10 to VA15 ("FV" for a missed assessment, the grade of a graded subject,
  // "----" otherwise), FALTA1, PA11, N1, PROVAFINAL, MEDIAFINAL, ES (the grade of the student's
  // latest internship group of a subject of that name, "-" without one), TIPO.
  db::Query QryNotaTec;
  // () The grade columns the school shows on the portal, with the internship column EST in
  // group 5 just before the result column: ORDEM, CODIGO, COLUNA, DESCRICAO, GRUPO, CAMPO, CD.
  db::Query FDQuery1;
  // (codigo) The student's active subjects by name: DISCIPLINA (id), DDISCIPLINA, IDCURSO.
  db::Query FDQuery2;
  // (codigo, iddisciplina, idcurso) One row for the subject: GRESULTADO, RESULTADO, STATUS and
  // EST, then the grade columns named (see sqlFDQuery3).
  db::Query FDQuery3;

  // The names FDQuery3 computes itself, ahead of the columns of nota.
  static const std::set<std::string>& colunasCalculadas();
  // FDQuery3's statement over the columns of nota given, each already quoted as the catalogue
  // spells it.
  static std::string sqlFDQuery3(const std::vector<std::string>& colunasDaNota);
};

}  // namespace apit8::forms
