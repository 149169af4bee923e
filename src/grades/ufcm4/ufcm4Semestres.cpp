// The semester averages: units 1 and 2 form the first semester, units 3 and 4 the second. Each
// semester gets its average before recovery, after the semester recovery (REC2, REC4) and after
// the class council.
#include "grades/ufcm4/Campos.h"
#include "grades/ufcm4/ufcm4.h"
#include "platform/db/DataSet.h"

namespace apit8::grades {

namespace {

// Options of the semester formulas.
constexpr const char* kMetade1 = "Somar 1ª e 2ª unidades, depois dividir por 2";
constexpr const char* kQtde1 = "Somar 1ª e 2ª unidades, div qte digitadas";
constexpr const char* kMaior1 = "É a maior nota entre a 1ª e 2ª unidades";
constexpr const char* kMetade2 = "Somar 3ª e 4ª unidades, depois dividir por 2";
constexpr const char* kQtde2 = "Somar 3ª e 4ª unidades, div qte digitadas";
constexpr const char* kPesos2 = "Somar 3ª e 4ª unidades, div pela soma dos pesos 3 e 4";
constexpr const char* kMaior2 = "É a maior nota entre a 3ª e 4ª unidades";
constexpr const char* kVazia = " ";

// Options of the semester recovery.
constexpr const char* kSubsRec2 = "Subs Rec2 Quando > 1a e/ou 2a und";
constexpr const char* kSubsRec4 = "Subs Rec4 Quando > 3a e/ou 4a und";
constexpr const char* kRecFator = "1º Sem + Rec / Fator";
constexpr const char* kMetadeSeMaior = "+ e divide por 2 e Alterar se >";

Cell maior(const Cell& a, const Cell& b) { return a > b ? a : b; }

}  // namespace

// The whole stage is one protected block: a failure inside it ends the stage, the averages
// written so far keep their values and the computation goes on.
void Tfcm4::etapaSemestres() {
  try {
    if (porSemestre()) {
      semestre1();
      semestre2();
      return;
    }
    // Plain semesters: the mean of the two unit grades.
    auto simples = [this](const char* a, const char* b, int s) {
      const std::string n = std::to_string(s);
      const Grade x = calculo_.grade(a);
      const Grade y = calculo_.grade(b);
      for (const char* f : {"GM#SANTESREC", "GM#SAPOSREC", "GM#SEMAPOSCON"}) {
        std::string nome = f;
        nome.replace(nome.find('#'), 1, n);
        if (x.isNone() && y.isNone())
          limpar(nome);
        else
          definir(nome, (zeroSeVazio(x) + zeroSeVazio(y)) / 2);
      }
    };
    simples("Nota1", "Nota2", 1);
    simples("Nota3", "Nota4", 2);
  } catch (const std::exception& e) {
    log("as médias semestrais não foram todas calculadas: " + std::string(e.what()));
  }
}

void Tfcm4::semestre1() {
  const std::string& formula1 = opcao("cmbFormula1Semestre");
  const bool metade = formula1 == kMetade1;
  const bool qtde = formula1 == kQtde1;
  const Grade MA = valorFormula("edtMedAnual");
  const int digitadas = vAQteVADigitadas[0] + vAQteVADigitadas[1];
  auto dividirPelaFormula = [&](Grade x) { return metade || digitadas > 1 ? x / 2 : x; };

  if (metade || qtde) {
    const Grade n1 = calculo_.grade("Nota1");
    const Grade n2 = calculo_.grade("Nota2");
    if (n1.isNone() && n2.isNone()) {
      limpar("gm1santesrec");
      limpar("gm1saposrec");
    } else {
      definir("gm1santesrec", dividirPelaFormula(zeroSeVazio(calculo_.grade("gMed1UndAntesDaRecPA")) +
                                                 zeroSeVazio(calculo_.grade("gMed2UndAntesDaRecPA"))));
      // Raising before the recovery.
      if (definido("edtMed1SemIgualadaAntesRec")) {
        const Grade m = calculo_.grade("gm1santesrec");
        if (m >= numero("edtMed1SemIgualadaAntesRec") && m < MA) definir("gm1santesrec", MA);
      }
      const Grade rec2 = digitada("REC2");
      const Cell a = campo("gm1santesrec");
      if (rec2.isNone()) {
        definir("gm1saposrec", a);
      } else {
        // A recovery option that is none of the ones below leaves the average as it was.
        const std::string& op = opcao("cmbRec1Sem");
        Cell r = a;
        if (op == "+")
          r = a + rec2;
        else if (op == "+ e divide por 2")
          r = (Cell(rec2) + a) / Cell(Grade::fromInt(2));
        else if (op == ">")
          r = Cell(rec2) < a ? a : Cell(rec2);
        else if (op == "Substituir") {
          definir("Nota1", rec2);
          definir("Nota2", rec2);
          r = rec2;
        } else if (op == kSubsRec2) {
          // The unit grades already carry the recovery by REC2.
          r = dividirPelaFormula(zeroSeVazio(calculo_.grade("Nota1")) + zeroSeVazio(calculo_.grade("Nota2")));
        } else if (op == kRecFator) {
          if (opcao("cmbOPFatorRec1Sem") == "*" && definido("edtFatorRec1Sem") && opcao("cmbOPFatorMed1Sem") == "*" &&
              definido("edtFatorMed1Sem")) {
            const Grade fr = numero("edtFatorRec1Sem");
            const Grade fm = numero("edtFatorMed1Sem");
            r = arredondar1(dividir(Cell(rec2 * fr) + a * Cell(fm), Cell(fr + fm),
                                    "as configurações edtFatorRec1Sem e edtFatorMed1Sem somam 0")
                                .asGrade());
            if (r < a) r = a;
          }
        } else if (op == kMetadeSeMaior) {
          r = arredondar1(((Cell(rec2) + a) / Cell(Grade::fromInt(2))).asGrade());
          if (r < a) r = a;
        }
        definir("gm1saposrec", r);
      }
    }
    // Raising after the recovery (an emptied average reads 0 here).
    if (definido("edtMed1SemIgualadaAposRec") && definido("edtMedAnual")) {
      const Grade m = campo("gm1saposrec").asGrade();
      if (m >= numero("edtMed1SemIgualadaAposRec") && m < MA) definir("gm1saposrec", MA);
    }
    definir("gm1semaposcon", campo("gm1saposrec"));
    const Grade conselho = digitada("CONSELHO1");
    if (!conselho.isNone()) {
      const std::string& op = opcao("cmb1ConselhoSemestre");
      if (op == "+")
        definir("gm1semaposcon", campo("gm1saposrec") + conselho);
      else if (op == "Substituir")
        definir("gm1semaposcon", conselho);
    }
  }
  if (formula1 == kMaior1) definir("gm1santesrec", maior(campo("Nota1"), campo("Nota2")));
  // Provisional value of the weights formula of semester 2; its own steps replace it.
  if (opcao("cmbFormula2Semestre") == kPesos2)
    definir("gm2saposrec", (campo("Nota3") + campo("Nota4")) / Cell(Grade::fromInt(2)));
  if (formula1 == kVazia) limpar("gm1santesrec");
}

void Tfcm4::semestre2() {
  const std::string& formula2 = opcao("cmbFormula2Semestre");
  const bool metade = formula2 == kMetade2;
  const bool qtde = formula2 == kQtde2;
  const bool pesos = formula2 == kPesos2;
  const Grade MA = valorFormula("edtMedAnual");
  const int digitadas = vAQteVADigitadas[2] + vAQteVADigitadas[3];
  // Units 3 and 4 by the semester formula: halved, divided by the count of typed values, or
  // weighted by the unit weights.
  auto pelaFormula = [&](Grade a3, Grade a4) {
    if (pesos) {
      const std::int64_t w3 = peso(3) == -1 ? 0 : peso(3);
      const std::int64_t w4 = peso(4) == -1 ? 0 : peso(4);
      return dividir(Cell(zeroSeVazio(a3) * w3 + zeroSeVazio(a4) * w4), Cell::ofInteger(w3 + w4),
                     "os pesos das unidades 3 e 4 (edtPeso3, edtPeso4) somam 0")
          .asGrade();
    }
    const Grade x = zeroSeVazio(a3) + zeroSeVazio(a4);
    return metade || digitadas > 1 ? x / 2 : x;
  };

  if (metade || qtde || pesos) {
    const Grade n3 = calculo_.grade("Nota3");
    const Grade n4 = calculo_.grade("Nota4");
    if (n3.isNone() && n4.isNone()) {
      limpar("gm2santesrec");
      limpar("gm2saposrec");
    } else {
      definir("gm2santesrec",
              pesos ? pelaFormula(n3, n4)
                    : pelaFormula(calculo_.grade("gMed3UndAntesDaRecPA"), calculo_.grade("gMed4UndAntesDaRecPA")));
      const std::string& op = opcao("cmbRec2Sem");
      // The unit grades already carry the recovery by REC4.
      if (op == kSubsRec4) definir("gm2saposrec", pelaFormula(n3, n4));
      // Raising before the recovery.
      if (definido("edtMed2SemIgualadaAntesRec") && definido("edtMedAnual")) {
        const Grade m = calculo_.grade("gm2santesrec");
        if (m >= numero("edtMed2SemIgualadaAntesRec") && m < MA) definir("gm2santesrec", MA);
      }
      const Grade rec4 = digitada("REC4");
      const Cell b = campo("gm2santesrec");
      if (rec4.isNone()) {
        definir("gm2saposrec", b);
      } else if (op != kSubsRec4) {
        // A recovery option that is none of the ones below leaves the average as it was.
        Cell r = b;
        if (op == "+")
          r = b + rec4;
        else if (op == "+ e divide por 2")
          r = (b + rec4) / Cell(Grade::fromInt(2));
        else if (op == ">")
          r = Cell(rec4) < b ? b : Cell(rec4);
        else if (op == "Substituir")
          r = rec4;
        definir("gm2saposrec", r);
      }
    }
    // Raising after the recovery (an emptied average reads 0 here).
    if (definido("edtMed2SemIgualadaAposRec") && definido("edtMedAnual")) {
      const Grade m = campo("gm2saposrec").asGrade();
      if (m >= numero("edtMed2SemIgualadaAposRec") && m < MA) definir("gm2saposrec", MA);
    }
    definir("gm2semaposcon", campo("gm2saposrec"));
    if (campoNota("CONSELHO2") != nullptr) {
      const Grade conselho = digitada("CONSELHO2");
      if (!conselho.isNone()) {
        const std::string& op = opcao("cmb2ConselhoSemestre");
        if (op == "+")
          definir("gm2semaposcon", campo("gm2saposrec") + conselho);
        else if (op == "Substituir")
          definir("gm2semaposcon", conselho);
      }
    }
  }
  if (formula2 == kMaior2) definir("gm2santesrec", maior(campo("Nota3"), campo("Nota4")));
  if (formula2 == "Substituir") {
    const Grade rec4 = digitada("REC4");
    if (!rec4.isNone()) definir("gm2saposrec", rec4);
  }
  if (formula2 == kVazia) limpar("gm2santesrec");
}

}  // namespace apit8::grades
