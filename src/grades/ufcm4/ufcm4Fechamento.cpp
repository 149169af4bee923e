// The closing stage, common to both paths: the second council on the unit path, the raising of a
// final mean just below the pass mark, the rounding table, what the student still lacks and needs
// in the final exam, the absences, the points of each semester and the result code.
#include "grades/ufcm4/Campos.h"
#include "grades/ufcm4/ufcm4.h"
#include "platform/db/DataSet.h"

namespace apit8::grades {

void Tfcm4::etapaFechamento() {
  const bool semestral = porSemestre();
  if (!semestral && opcao("cmb2Cons") == "+") {
    const Grade c2 = digitadaExigida("Conselho2");
    if (!c2.isNone()) definir("gmediafinal", campo("gmediafinal") + c2);
  }

  // A final mean from the bound up to the pass mark is raised to the pass mark: for school 23
  // always, for the others only when neither a final exam nor a recovery was typed and the
  // annual and the final mean are the same.
  if (definido("edtMedFinalIgualadaAposRec") && definido("edtMedAnual")) {
    const Cell limite = Cell(numero("edtMedFinalIgualadaAposRec"));
    const Cell MA = Cell(numero("edtMedAnual"));
    auto entre = [&] { return campo("gmediafinal") >= limite && campo("gmediafinal") < MA; };
    if (gCliente == 23 && entre()) definir("gmediafinal", MA);
    if (entre() && digitada("recuperacao").isNone() && digitada("provafinal").isNone() &&
        campo("gmedanual") == campo("gmediafinal")) {
      definir("gmedanual", MA);
      definir("gmediafinal", MA);
    }
  }

  for (const char* flag : {"chkmedanualarrend", "chkmediafinalarrend"}) {
    const Cell mf = campo("gmediafinal");
    if (opcao(flag) == "S" && !mf.isNoGrade() && !mf.isEmpty())
      definir("gmediafinal", arredondarPelaTabela(mf.asGrade()));
  }

  // What the student still lacks for the pass mark, per weight of the units without a result.
  {
    const int pesoRestante = pesoUnidadesSemNota();
    const Cell x =
        dividir(Cell(numero("edtMedAnual")) * campo("gpeso") - campo("gpontos"), Cell::ofInteger(pesoRestante),
                "os pesos das unidades (edtPeso1 a edtPeso4) da fórmula de cálculo são todos 0");
    definir("gfaltouparama", x < Cell(Grade()) ? Cell(Grade()) : x);
  }

  // The grade needed in the final exam, reckoned again from the final mean.
  if (opcao("cmbOpProvaFinal") == "(PF + MA) / 2" && opcao("cmbOpFatorProvaFinal") == "*") {
    const std::int64_t FP = inteiroFormula("edtFatorProvaFinal");
    const std::int64_t FM = inteiroFormula("edtFatorMediaFinal");
    const std::int64_t MPF = inteiroFormula("edtMedProvaFinal");
    const Cell x = dividir(Cell(Grade::fromInt(MPF * (FP + FM))) - campo("gmediafinal") * Cell::ofInteger(FM),
                           Cell::ofInteger(FP), "a configuração edtFatorProvaFinal vale 0");
    if (campo("gmediafinal") < Cell(numero("edtMedAnual")))
      definir("gfaltouparapf", x);
    else
      limpar("gfaltouparapf");
  }

  const int f1 = faltas1Sem();
  const int f2 = faltas2Sem();
  auto contagem = [](int f) { return Cell::ofText(f == 0 ? std::string() : std::to_string(f)); };
  definir("gFalta1Sem", contagem(f1));
  definir("gFalta2Sem", contagem(f2));
  definir("gFalta", contagem(f1 + f2));

  auto pontosDoSemestre = [this](const char* a, const char* b) {
    const Grade x = calculo_.grade(a);
    const Grade y = calculo_.grade(b);
    if (x.isNone() && y.isNone()) return Grade::none();
    return zeroSeVazio(x) + zeroSeVazio(y);
  };
  definir("gponto1sem", pontosDoSemestre("Nota1", "Nota2"));
  definir("gponto2sem", pontosDoSemestre("Nota3", "Nota4"));

  definir("gresultado", Cell::ofText(zResultadoPorDisciplina()));
}

}  // namespace apit8::grades
