// The report layouts of the teachers' app module, as data. Each call builds the one it prints,
// binds its datasets and prepares it.
//
//   frp                grades of a class: fdbRelCab (heading), fdbCol (captions), fdbAlunos
//                      (students), fdbNotas (the grades of the current student); the bands mdCol
//                      and mdNota take as many columns as assessments were chosen
//   frpConteudo        lesson content: QryRelAcompPed, one group per GRUPO on its own page
//   frpTarefa          homework: fdbRelTarefa, one group per GRUPO on its own page
//   frpComputo         planned and given lessons per month: fdbComputo
//   frpConteudoTarefa  content record: fdbCD (course subjects), fdbAcompPed (the days of each)
//
// All are A4 portrait.
#pragma once

#include <string>

#include "platform/format/FormatSettings.h"
#include "platform/report/Model.h"

namespace apit8::forms::smProfessorRelatorios {

report::Report frp();
report::Report frpConteudo();
report::Report frpTarefa();
report::Report frpComputo();
report::Report frpConteudoTarefa();

// The weekday line under a date: "SEGUNDA-FEIRA" to "SEXTA-FEIRA", "SÁBADO", "DOMINGO".
std::string diaDaSemana(format::TDateTime date);

}  // namespace apit8::forms::smProfessorRelatorios
