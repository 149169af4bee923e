// The final exam: its grade (provafinal) combined with the mean by the school's final-exam
// formula, the grade the student needs in it, and the mean after the exam before any council.
#include "grades/ufcm4/Campos.h"
#include "grades/ufcm4/ufcm4.h"
#include "platform/db/DataSet.h"
#include "platform/format/Encoding.h"

namespace apit8::grades {

using detail::texto;

namespace {

constexpr const char* kPFMA = "(PF + MA) / 2";
constexpr const char* kPFMAMedRec = "(PF + MA) / 2, Comparando Com Med.Rec";
constexpr const char* kTPMA = "(TP + MA) / PESO";
constexpr const char* kTPPF = "(TP + PF) / PESO";
constexpr const char* kPFTerco = "(PF /  3) + MA";
// Handed to dividir wherever gpeso is the divisor, so the message names the settings that produce
// the weights.
constexpr const char* kSemPesos =
    "a soma dos pesos (gpeso) é 0: confira os pesos das unidades (edtPeso1 a edtPeso4) e a opção "
    "cmbOpMediaAnual da fórmula de cálculo";

const Cell kZero = Cell(Grade());

// Turns a missing grade into zero, so the "+" formula still works without a mean: no mean and an
// exam of 7 end at 7.
Cell z(const Cell& v) { return v.isNoGrade() ? kZero : v; }

}  // namespace

void Tfcm4::etapaProvaFinal() {
  const std::string& op = opcao("cmbOpProvaFinal");
  // On the semester path only the two "(PF + MA) / 2" options act. With any other option the stage
  // leaves the record as the earlier stages wrote it.
  if (porSemestre()) {
    if (op == kPFMA || op == kPFMAMedRec) provaFinalMedia(true);
    return;
  }

  // Cleared first because registrar fills it only once an exam grade was applied; without one it
  // stays cleared.
  limpar("gmedanualapospfsemcon");
  // The grade needed in the exam, first reckoning (the closing stage reckons it again).
  if (op == kPFMA && opcao("cmbOpFatorProvaFinal") == "*") {
    const std::int64_t FP = inteiroFormula("edtFatorProvaFinal");
    const std::int64_t FM = inteiroFormula("edtFatorMediaFinal");
    const std::int64_t MPF = inteiroFormula("edtMedProvaFinal");
    // Solves the weighted mean for the exam grade. With FP 4, FM 6, MPF 5 and an annual mean of 4:
    // (5 * 10 - 4 * 6) / 4 = 6.5, and indeed (4 * 6 + 6.5 * 4) / 10 = 5.
    const Cell x = dividir(Cell(Grade::fromInt(MPF * (FP + FM))) - campo("gmedanual") * Cell::ofInteger(FM),
                           Cell::ofInteger(FP), "a configuração edtFatorProvaFinal vale 0");
    definir("gfaltouparapf", campo("gmedanual") < Cell(numero("edtMedAnual")) ? x : Cell(Grade::none()));
  }
  // A blank typed grade becomes -1, the mark for "not typed" that zResultadoPorDisciplina later
  // compares with. A field that the grade record lacks is skipped.
  for (const char* c : {"provafinal", "recuperacao"})
    if (db::Field* f = campoNota(c); f != nullptr && format::Trim(texto(*f)).empty()) f->setInteger(-1);

  // The mean after the exam, kept before any council.
  auto registrar = [this] { definir("gmedanualapospfsemcon", campo("gmediafinal")); };
  if (op == kPFMA || op == kPFMAMedRec) {
    provaFinalMedia(false);
  } else if (op == "+") {
    const Grade PF = digitadaExigida("provafinal");
    if (!PF.isNone()) {
      definir("gmediafinal", z(campo("gmediafinal")) + PF);
      registrar();
    }
  } else if (op == "Substituir") {
    const Grade PF = digitadaExigida("provafinal");
    if (!PF.isNone()) {
      definir("gmediafinal", PF);
      registrar();
    }
  } else if (op == kTPMA) {
    const Grade PF = digitadaExigida("provafinal");
    if (!PF.isNone()) {
      // The exam joins the points total without adding weight of its own: 24 points, an exam of 6
      // and a weight sum of 5 give 30 / 5 = 6.
      definir("gmediafinal", dividir(campo("gpontos") + PF, campo("gpeso"), kSemPesos));
      registrar();
    }
  } else if (op == kTPPF) {
    // The shortfall is counted in points, not in mean: a pass mark of 6 with weight 10 asks for
    // 60, so 52 points lack 8. With an exam factor of 2 the student needs 4, and the formula below
    // then gives (52 + 4 * 2) / 10 = 6.
    Cell x = Cell(numero("edtMedAnual")) * campo("gpeso") - campo("gpontos");
    limpar("gfaltouparapf");
    if (x > kZero) {
      // Only a factor above zero divides, so an unset or zero factor leaves the shortfall in
      // points.
      if (valorFormula("edtFatorProvaFinal") > Grade()) x = x / Cell(valorFormula("edtFatorProvaFinal"));
      definir("gfaltouparapf", x);
    }
    const Grade PF = digitadaExigida("provafinal");
    if (!PF.isNone()) {
      definir("gmediafinal",
              dividir(campo("gpontos") + Cell(PF * numero("edtFatorProvaFinal")), campo("gpeso"), kSemPesos));
      registrar();
    }
  } else if (op == kPFTerco) {
    definir("gfaltouparapf", Grade::none());
    // Must be reckoned before gmediafinal takes in the exam. With a pass mark of 6 and a mean of
    // 4.5 the need is 1.5 * 3 = 4.5, as a third of 4.5 brings the mean to 6.
    const Cell x = (Cell(numero("edtMedAnual")) - campo("gmediafinal")) * Cell::ofInteger(3);
    if (x > kZero) definir("gfaltouparapf", x);
    const Grade PF = digitadaExigida("provafinal");
    if (!PF.isNone()) {
      definir("gmediafinal", Cell(PF / 3) + campo("gmediafinal"));
      registrar();
    }
  }
}

// "(PF + MA) / 2" and "(PF + MA) / 2, Comparando Com Med.Rec": the mean (or the points total),
// each with its factor, plus the exam grade, divided by the sum of the factors or by 2.
void Tfcm4::provaFinalMedia(bool caminhoSemestral) {
  const Grade PF = digitadaExigida("provafinal");
  // Without an exam grade, a points total and a positive weight sum the mean stays untouched. The
  // weight check also lets the client 65 line below divide by gpeso directly.
  if (PF.isNone() || campo("gpontos").isNoGrade() || !(campo("gpeso") > kZero)) return;

  Cell x = campo("gpontos");
  if (opcao("chkOPDividirTotPontosPeloPeso") == "S") {
    x = dividir(campo("gpontos"), campo("gpeso"), kSemPesos);
    if (gCliente == 65) x = campo("gmedanual") * Cell::ofInteger(10) / campo("gpeso");
  }
  const bool fatorMedia = definido("edtFatorMediaFinal");
  const bool fatorProva = definido("edtFatorProvaFinal");
  if (opcao("cmbOpFatorMediaFinal") == "*" && fatorMedia) x = x * Cell(numero("edtFatorMediaFinal"));
  if (opcao("cmbOpFatorProvaFinal") == "*" && fatorProva)
    x = x + Cell(PF * numero("edtFatorProvaFinal"));
  else
    x = x + PF;
  // A factor that is not defined adds zero. With a mean of 5, an exam of 7.5 and both factors
  // applied as 6 and 4, the result is (30 + 30) / 10 = 6.
  const Grade D =
      (fatorMedia ? numero("edtFatorMediaFinal") : Grade()) + (fatorProva ? numero("edtFatorProvaFinal") : Grade());
  const std::string somaDosFatores = "as configurações edtFatorMediaFinal e edtFatorProvaFinal somam 0";
  // The paths differ when only the exam factor is defined: the semester path divides by that
  // factor, the unit path by 2. A zero sum falls back to 2 on the semester path but goes to
  // dividir with its message on the unit path.
  if (caminhoSemestral)
    x = D == Grade() ? x / Cell::ofInteger(2) : x / Cell(D);
  else
    x = fatorMedia ? dividir(x, Cell(D), somaDosFatores) : x / Cell::ofInteger(2);

  definir("gmediafinal", x);
  definir("gmedanualapospfsemcon", campo("gmediafinal"));
  if (!caminhoSemestral && gCliente == 23 && campo("gmediafinal") >= Cell(Grade::fromInt(5))) {
    // A final mean of 5 or more ends at 6.
    definir("gmediafinal", Grade::fromInt(6));
    definir("gmedanualapospfsemcon", Grade::fromInt(6));
  }
  // Comes after gmedanualapospfsemcon was written, so that field keeps the mean from before the
  // council.
  if (gCliente == 65 && opcao("cmb1Cons") == "Substituir") {
    const Grade c1 = digitadaExigida("Conselho1");
    if (!c1.isNone()) definir("gmediafinal", c1);
  }
}

}  // namespace apit8::grades
