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

// The five unit fields of each unit that has a weight; a unit without one keeps -1.
void Tfcm4::etapaUnidades() {
  for (int u = 1; u <= 4; ++u) {
    const std::string n = std::to_string(u);
    if (!(detail::celula(formula().fieldByName("edtPeso" + n)) > Cell(Grade::none()))) continue;
    calculo_.set("edtRes" + n + "UndAntesDaRec", calcularFormulaUnidade(u));
    calculo_.set("gMed" + n + "UndAntesDaRec", mediaUndAntesDaRec(u));
    calculo_.set("gMed" + n + "UndAntesDaRecPA", mediaUndAntesDaRecPA(u));
    calculo_.set("gMed" + n + "UndAposRecSemPA", mediaUndAposRec(u));
    calculo_.set("Nota" + n, notaUnidade(u));
  }
}

// Semester averages before and after recovery and council. Not computed yet.
void Tfcm4::etapaSemestres() {}

// Points of each unit, their total and the weight sum. Not computed yet.
void Tfcm4::etapaPontosEPesos() {}

// Annual and final mean. Not computed yet.
void Tfcm4::etapaMedias() {}

// Final exam. Not computed yet.
void Tfcm4::etapaProvaFinal() {}

// Final recovery and class councils. Not computed yet.
void Tfcm4::etapaRecuperacao() {}

// Closing: absences, points of each semester and the result code. The raising of the final
// mean, its rounding by the table and what the student still lacks are not computed yet.
void Tfcm4::etapaFechamento() {
  const int f1 = faltas1Sem();
  const int f2 = faltas2Sem();
  auto contagem = [](int f) { return Cell::ofText(f == 0 ? std::string() : std::to_string(f)); };
  calculo_.set("gFalta1Sem", contagem(f1));
  calculo_.set("gFalta2Sem", contagem(f2));
  calculo_.set("gFalta", contagem(f1 + f2));

  auto pontosDoSemestre = [this](const char* a, const char* b) {
    const Grade x = calculo_.grade(a);
    const Grade y = calculo_.grade(b);
    if (x.isNone() && y.isNone()) return Grade::none();
    return zeroSeVazio(x) + zeroSeVazio(y);
  };
  calculo_.set("gponto1sem", pontosDoSemestre("Nota1", "Nota2"));
  calculo_.set("gponto2sem", pontosDoSemestre("Nota3", "Nota4"));

  calculo_.set("gresultado", Cell::ofText(zResultadoPorDisciplina()));
}

}  // namespace apit8::grades
