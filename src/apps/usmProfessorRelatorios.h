// TsmProfessorRelatorios: the teachers' report PDFs (grades of a class, lesson content, homework,
// lesson count, content record), answered as Base64 text.
#pragma once

#include <string>

#include "apps/usmProfessor.h"
#include "forms/smProfessorRelatorios.h"

namespace apit8 {

class TsmProfessorRelatorios : public TsmProfessor {
 public:
  static void registrar(rest::ServerClass& c);

  Answer updateImpNota(json::Value Data);
  Answer updateImpConteudo(json::Value Data);
  Answer updateImpTarefa(json::Value Data);
  Answer updateImpComputo(json::Value Data);
  Answer updateImpConteudoTarefa(json::Value Data);
  // While a report walks the students, each student's grades are read afresh; while it walks
  // the course subjects, each one's days of content.
  void QryAlunosNotaAfterScroll(db::DataSet& DataSet);
  void qryCDAfterScroll(db::DataSet& DataSet);

 private:
  forms::smProfessorRelatorios::Consultas form{Conexao};

  // The Base64 text of the report's PDF; raises a clear failure when the export gave no document.
  std::string pdfEmBase64(report::Report& relatorio);
  // Opens the content or homework query with the posted filter: iddisciplina and idcurso unless
  // "-1", turma, dataI and dataF unless empty (dates in the format settings' short date), usuario.
  void abrirDiario(db::Query& q, const json::Value& corpo);
  // conf id 24 `valor`, or the calendar year when there is none.
  std::string anoOuCalendario();
  std::string anoDoRelatorio;  // the year the content record's days are read for
};

}  // namespace apit8
