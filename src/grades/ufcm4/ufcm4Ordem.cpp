// The order of the grade computation: the stages that fill the calculation record, each once,
// in this order. Every stage reads what the stages before it wrote.
#include "grades/ufcm4/Campos.h"
#include "grades/ufcm4/ufcm4.h"
#include "platform/db/DataSet.h"

namespace apit8::grades {

void Tfcm4::calculoCalcFields() {
  etapaReinicio();
  etapaUnidades();
  etapaSemestres();
  etapaPontosEPesos();
  etapaMedias();
  etapaProvaFinal();
  etapaRecuperacao();
  etapaFechamento();
}

// Every field starts as -1 (the text fields as "-1").
void Tfcm4::etapaReinicio() {
  for (TCampoCalculo& c : calculo_) c.set(Cell::ofInteger(-1));
  calculo_.set("yMedAnual", Grade::none());
}

// The five unit fields of each unit that has a weight; a unit without one keeps -1. What the
// steps give is stored with one decimal, as every derived grade.
void Tfcm4::etapaUnidades() {
  for (int u = 1; u <= 4; ++u) {
    const std::string n = std::to_string(u);
    if (!(detail::celula(campoFormula("edtPeso" + n)) > Cell(Grade::none()))) continue;
    definir("edtRes" + n + "UndAntesDaRec", calcularFormulaUnidade(u));
    definir("gMed" + n + "UndAntesDaRec", mediaUndAntesDaRec(u));
    definir("gMed" + n + "UndAntesDaRecPA", mediaUndAntesDaRecPA(u));
    definir("gMed" + n + "UndAposRecSemPA", mediaUndAposRec(u));
    definir("Nota" + n, notaUnidade(u));
  }
  definir("yMedAnual", campo("yMedAnual"));
}

}  // namespace apit8::grades
