// Points, weights and the means the final exam and the recovery start from: each unit grade
// times its weight, the points total and the weight sum, then the annual and the final mean, by
// units or by semesters.
#include "grades/ufcm4/Campos.h"
#include "grades/ufcm4/ufcm4.h"
#include "platform/db/DataSet.h"

namespace apit8::grades {

namespace {

// These texts are compared whole with the option columns of the formula record, accents included,
// so one changed character makes the rule stop matching.
constexpr const char* kPesosTodos = "Soma dos pesos mesmo que não tenha nota digitada";
constexpr const char* kPesosDigitados = "Soma dos pesos das unidades que tem nota digitada";
constexpr const char* kRec2Und34 = "+ 3ª und +4ª und / 3 se > 1ª und e 2ª und";
constexpr const char* kSemPesos =
    "a soma dos pesos (gpeso) é 0: confira os pesos das unidades (edtPeso1 a edtPeso4) e a opção "
    "cmbOpMediaAnual da fórmula de cálculo";

std::string n(int u) { return std::to_string(u); }

const Cell kZero = Cell(Grade());

}  // namespace

// The points of each unit, their total and the weight sum.
void Tfcm4::etapaPontosEPesos() {
  const bool semestral = porSemestre();
  for (int u = 1; u <= 4; ++u) {
    const std::string ponto = "GPONTO" + n(u);
    limpar(ponto);
    const Cell nota = campo("Nota" + n(u));
    // A weight of -1 multiplies the grade by 1 here but adds 0 to the weight sum through w below:
    // a grade of 7 gives 7 points and no weight.
    const std::int64_t p = peso(u) == -1 ? 1 : peso(u);
    if (!semestral) {
      if (!nota.isEmpty()) definir(ponto, nota * Cell::ofInteger(p));  // -1 gives negative points
    } else {
      const char* semestre = u <= 2 ? "gm1semaposcon" : "gm2semaposcon";
      if (!campo(semestre).isEmpty() && !nota.isNoGrade()) definir(ponto, nota * Cell::ofInteger(p));
    }
  }
  bool algum = false;
  for (int u = 1; u <= 4; ++u) algum = algum || !campo("GPONTO" + n(u)).isEmpty();
  if (algum) definir("gpontos", kZero);

  // With REC2 typed, units 1 and 2 both take the semester mean in place of their own grades: a
  // gm1semaposcon of 6 with weights 1 and 2 gives 6 and 12 points.
  if (semestral && !opcao("cmbRec1Sem").empty() && !digitada("REC2").isNone() &&
      opcao("chkOPDividirTotPontosPeloPeso") == "S") {
    definir("GPONTO1", campo("gm1semaposcon") * Cell::ofInteger(peso(1)));
    definir("GPONTO2", campo("gm1semaposcon") * Cell::ofInteger(peso(2)));
  }
  definir("gpeso", kZero);
  auto w = [this](int u) { return Cell::ofInteger(peso(u) == -1 ? 0 : peso(u)); };

  // With a council grade the points are built from the weights directly.
  auto digitou = [this](const char* c) { return campoNota(c) != nullptr && !digitada(c).isNone(); };
  if ((digitou("Conselho1") || digitou("Conselho2")) && opcao("cmb1Cons") != "Substituir 1ª Und apos Rec") {
    // With weights 1, 2, 3 and 4 and an edtMedAnual of 6, pelaMedia adds 60 points and a weight of
    // 10, so that dividing one by the other gives 6 again.
    const bool pelaMedia = opcao("cmb2Cons") == "Substituir após tudo" && !digitada("Conselho1").isNone();
    for (int u = 1; u <= 4; ++u) {
      definir("gpeso", campo("gpeso") + w(u));
      if (peso(u) == -1) continue;
      if (pelaMedia) {
        definir("gpontos", campo("gpontos") + Cell(numero("edtMedAnual") * peso(u)));
      } else {
        // A unit without a grade adds no points.
        const Cell nota = campo("Nota" + n(u));
        if (!nota.isNoGrade() && !nota.isEmpty())
          definir("gpontos", campo("gpontos") + nota * Cell::ofInteger(peso(u)));
      }
    }
    // The rule of cmbOpMediaAnual is skipped, since it would add weights and points a second time.
    return;
  }

  const std::string& op = opcao("cmbOpMediaAnual");
  for (int u = 1; u <= 4; ++u) {
    const Cell ponto = campo("GPONTO" + n(u));
    const bool comPontos = ponto > kZero;
    // With any other option text no unit counts and gpeso stays 0, which makes a later division by
    // it throw with the message kSemPesos.
    bool conta = false;
    if (op == kPesosTodos)
      conta = true;
    else if (op == kPesosDigitados)
      conta = comPontos || vAQteVADigitadas[static_cast<std::size_t>(u - 1)] > 0;
    if (!conta) continue;
    definir("gpeso", campo("gpeso") + w(u));
    // A unit that counts with 0 points adds weight alone and so lowers the mean: grades 8 and 0
    // with weights of 1 give 8 points over 2, a mean of 4.
    if (comPontos) {
      if (campo("gpontos") <= kZero) definir("gpontos", kZero);
      definir("gpontos", campo("gpontos") + ponto);
    }
  }
}

// The annual and the final mean: from the weighted unit grades, or from the two semesters.
void Tfcm4::etapaMedias() {
  const bool porPeso = opcao("chkOPDividirTotPontosPeloPeso") == "S";
  if (porSemestre()) {
    const Cell s1 = campo("gm1semaposcon");
    const Cell s2 = campo("gm2semaposcon");
    auto falta = [](const Cell& s) { return s.isEmpty() || s < kZero; };
    if (falta(s1) && falta(s2)) {
      limpar("gmediafinal");
    } else {
      Cell x = kZero;
      if (!falta(s1)) x = x + s1;
      if (!falta(s2)) x = x + s2;
      // Halved only when both semesters exist: 7 and 8 give 7.5, while 7 alone stays 7.
      if (!(falta(s1) || falta(s2))) x = x / Cell::ofInteger(2);
      if (!porPeso)
        definir("gmediafinal", x);
      else if (campo("gpontos") > kZero)
        definir("gmediafinal", dividir(campo("gpontos"), campo("gpeso"), kSemPesos));
    }
    if (gCliente == 81) {
      if (falta(s1) && falta(s2)) {
        definir("gmediafinal", Grade::none());
      } else if (campo("gm1santesrec") < campo("gm1saposrec")) {
        // The first semester improved through recovery: its recovery grade and units 3 and 4.
        const Grade soma = digitada("REC2") + zeroSeVazio(calculo_.grade("edtRes3UndAntesDaRec")) +
                           zeroSeVazio(calculo_.grade("edtRes4UndAntesDaRec"));
        definir("gmediafinal", soma / 3);
      }
    }
    definir("gmedanual", campo("gmediafinal"));
    return;
  }

  definir("gmedanual", Grade::none());
  // gmedanual holds a weighted sum until the division below: grades 6, 7, 8 and 5 with weights 1,
  // 2, 3 and 4 give 64.
  for (int u = 1; u <= 4; ++u) {
    const Grade nota = calculo_.grade("Nota" + n(u));
    if (!nota.isNone()) definir("gmedanual", zeroSeVazio(calculo_.grade("gmedanual")) + nota * peso(u));
  }
  const std::string& op = opcao("cmbOpMediaAnual");
  if (campo("gpeso") > kZero && campo("gmedanual") > kZero && (op == kPesosTodos || op == kPesosDigitados)) {
    // Weights totalling 10 turn that sum of 64 into 6.4. W is built anew and not taken from gpeso,
    // which can also include a unit that has points but a zero in vAQteVADigitadas.
    std::int64_t W = 0;
    for (int u = 1; u <= 4; ++u) {
      if (op == kPesosTodos)
        W += peso(u) == -1 ? 0 : peso(u);
      else
        W += vAQteVADigitadas[static_cast<std::size_t>(u - 1)] == 0 ? 0 : peso(u);
    }
    if (porPeso)
      definir("gmedanual", dividir(campo("gmedanual"), Cell::ofInteger(W),
                                   "os pesos das unidades com nota somam 0: confira edtPeso1 a "
                                   "edtPeso4 e a opção cmbOpMediaAnual da fórmula de cálculo"));
    else
      definir("gmedanual", campo("gpontos"));
  }
  const Grade rec2 = digitada("REC2");
  // REC2 stands for units 1 and 2 as one grade when it beats both: 8 with 6 and 7 gives 21 / 3 =
  // 7. gpontos and gpeso are replaced too, because the final mean below is taken from them.
  if ((opcao("cmbRec1Sem") == kRec2Und34 || opcao("cmbOpRec1Und") == kRec2Und34) && !rec2.isNone() &&
      rec2 > calculo_.grade("gMed1UndAntesDaRec") && rec2 > calculo_.grade("gMed2UndAntesDaRec")) {
    // Units without a grade add nothing.
    definir("gpontos", rec2 + zeroSeVazio(calculo_.grade("Nota3")) + zeroSeVazio(calculo_.grade("Nota4")));
    definir("gpeso", Grade::fromInt(3));
    definir("gmedanual", campo("gpontos") / Cell::ofInteger(3));
  }
  // Without an annual mean the division is not reached, so a gpeso of 0 raises no error in that
  // case.
  if (!campo("gmedanual").isNoGrade()) {
    if (porPeso)
      definir("gmediafinal", dividir(campo("gpontos"), campo("gpeso"), kSemPesos));
    else
      definir("gmediafinal", campo("gpontos"));
  } else {
    definir("gmediafinal", Grade::none());
  }
  const std::string& cons1 = opcao("cmb1Cons");
  // The council grade is added to the annual mean, not to the final mean just computed: 5.5 and
  // 0.5 give 6. A council grade of -1 leaves the final mean as it is.
  if (cons1 == "+") {
    const Grade c1 = digitadaExigida("Conselho1");
    if (!c1.isNone()) definir("gmediafinal", campo("gmedanual") + c1);
  } else if (cons1 == "Substituir") {
    const Grade c1 = digitadaExigida("Conselho1");
    if (!c1.isNone()) definir("gmediafinal", c1);
  }
}

}  // namespace apit8::grades
