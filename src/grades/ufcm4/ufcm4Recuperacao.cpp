// The final recovery and the class councils: the recovery grade (recuperacao) changes the final
// mean by the school's recovery formula, and the council grades may override the mean.
#include <algorithm>
#include <array>

#include "grades/ufcm4/Campos.h"
#include "grades/ufcm4/ufcm4.h"
#include "platform/db/DataSet.h"
#include "platform/format/Encoding.h"

namespace apit8::grades {

using detail::texto;

namespace {

constexpr const char* kSoma = "+";
constexpr const char* kMetade = "+ e divide por 2";
// The space at the end belongs to the option text. Options are compared whole, so trimming it here
// would change which setting selects this formula.
constexpr const char* kMetadeTeto = "+ / 2 , se media final >MediaRec  MediaRec = MediaRec ";
constexpr const char* kMaior = ">";
constexpr const char* kSubstituir = "Substituir";
constexpr const char* kDivMFRec = "+ e divide por DivMFRec";
constexpr const char* kMetadeSeMaior = "+ e divide por 2 substitui se >";
constexpr const char* kMaiorOuMedRec = "> media anual ou < media anual e > media rec";
constexpr const char* kFatores = "(MA*FATOR) + (REC * FATOR) / (soma dos fatores)";
constexpr const char* kMaiorMedAnual = "> se REC >= M.REC -> MF=MA";

// An option outside this list skips the recovery block of the unit path, and the recovery grade is
// not even asked for. A new formula needs an entry here as well as a branch in etapaRecuperacao.
constexpr std::array<const char*, 10> kFormulasPorUnidade = {kSoma,       kMetade,       kMetadeTeto,    kMaior,
                                                             kSubstituir, kDivMFRec,     kMetadeSeMaior, kMaiorOuMedRec,
                                                             kFatores,    kMaiorMedAnual};
// kDivMFRec is listed but has its own block on the semester path, which is why the chain there
// excludes it.
constexpr std::array<const char*, 5> kFormulasPorSemestre = {kSoma, kMetade, kMaior, kSubstituir, kDivMFRec};

const Cell kZero = Cell(Grade());
const Cell kDois = Cell::ofInteger(2);

template <std::size_t N>
bool uma(const std::array<const char*, N>& lista, const std::string& op) {
  // op is a std::string, so == compares the characters and not the pointers.
  return std::any_of(lista.begin(), lista.end(), [&](const char* o) { return op == o; });
}

}  // namespace

void Tfcm4::etapaRecuperacao() {
  const std::string& op = opcao("cmbOpRecuperacao");
  // "+ e divide por DivMFRec": the mean (times its factor) plus the recovery grade, divided by
  // edtDivMFRec, rounded.
  auto divMFRec = [this](const Cell& mf, Grade rec) {
    const db::Field& fator = campoFormula("edtFatorMediaFinal");
    Cell x = mf;
    if (!fator.isNull() && !format::Trim(texto(fator)).empty() && opcao("cmbOpFatorMediaFinal") == "*")
      x = mf * Cell(numero("edtFatorMediaFinal"));
    x = x + rec;
    // Without edtDivMFRec the sum is returned undivided. With a mean of 5, a factor of 2, a
    // recovery grade of 8 and a divisor of 3 the result is (10 + 8) / 3 = 6.
    if (definido("edtDivMFRec"))
      x = dividir(x, Cell::ofInteger(inteiroFormula("edtDivMFRec")), "a configuração edtDivMFRec vale 0");
    return x;
  };

  if (porSemestre()) {
    // The field is looked up first because a grade record may lack Conselho2.
    if (campoNota("Conselho2") != nullptr && !digitada("Conselho2").isNone()) {
      // The second council takes the place of the recovery formulas.
      const Grade c2 = digitada("Conselho2");
      const std::string& cons2 = opcao("cmb2Cons");
      if (cons2 == "+") definir("gmediafinal", campo("gmediafinal") + c2);
      if (cons2 == "Substituir") definir("gmediafinal", c2);
      // Tested last and under another option, so it overrides a "+" done just above: a mean of 5
      // and a council grade of 2 make 7, then end at 2.
      if (opcao("cmb2ConselhoSemestre") == "Substituir após tudo") definir("gmediafinal", c2);
    } else if (uma(kFormulasPorSemestre, op) && op != kDivMFRec) {
      const Grade rec = digitadaExigida("recuperacao");
      if (!rec.isNone()) {
        const Cell mf = campo("gmediafinal");
        if (op == kSoma)
          definir("gmediafinal", mf + rec);
        else if (op == kMetade)
          definir("gmediafinal", (mf + rec) / kDois);
        else if (op == kMaior)
          definir("gmediafinal", mf > Cell(rec) ? mf : Cell(rec));
        else if (op == kSubstituir)
          definir("gmediafinal", rec);
      }
    }
    // Stands apart from the chain above, so it also runs after a second council and then starts
    // from the mean the council left.
    if (op == kDivMFRec) {
      // Never below the mean it started from.
      const Grade rec = digitadaExigida("recuperacao");
      if (!rec.isNone()) {
        // Copied before the write because it serves as both the base and the floor: a mean of 6, a
        // recovery grade of 4 and a divisor of 2 give 5, and the 6 is put back.
        const Cell m0 = Cell(campo("gmediafinal").asGrade());
        definir("gmediafinal", divMFRec(m0, rec));
        if (campo("gmediafinal") < m0) definir("gmediafinal", m0);
      }
    }
    // Weighs the annual mean by 3 and the recovery grade by 7: 4 and 8 give (12 + 56) / 10 = 6.8.
    // It starts from gmedanual, so when the result beats that mean it replaces whatever the
    // formulas above produced.
    if (gCliente == 23) {
      const Grade rec = digitada("recuperacao");
      if (!rec.isNone()) {
        const Cell x = Cell(
            arredondar1(((campo("gmedanual") * Cell::ofInteger(3) + Cell(rec * 7)) / Cell::ofInteger(10)).asGrade()));
        if (!campo("gmedanual").isEmpty() && x > campo("gmedanual")) definir("gmediafinal", x);
      }
    }
    return;
  }

  // Unit path.
  if (opcao("cmb2Cons") == "Substituir") {
    // Applied before the recovery, so the formula below builds on the council grade; the "após
    // tudo" options wait until the recovery is done.
    const Grade c2 = digitadaExigida("Conselho2");
    if (!c2.isNone()) definir("gmediafinal", c2);
  }
  if (!op.empty() && !campo("gpontos").isNoGrade() && campo("gpeso") > kZero && uma(kFormulasPorUnidade, op)) {
    const Grade rec = digitadaExigida("recuperacao");
    if (!rec.isNone()) {
      const Cell REC = rec;
      const Cell mf = campo("gmediafinal");
      if (op == kSoma) {
        definir("gmediafinal", mf + REC);
      } else if (op == kMetade) {
        // With the option on, the mean is rounded by the table before it is halved with the
        // recovery grade. The sum below therefore reads the field again instead of using mf, which
        // still holds the old value.
        if (opcao("chkmediafinalarrend") == "S" && !mf.isNoGrade() && !mf.isEmpty())
          definir("gmediafinal", arredondarPelaTabela(mf.asGrade()));
        definir("gmediafinal", (campo("gmediafinal") + REC) / kDois);
      } else if (op == kMetadeTeto) {
        // A recovery grade below the mean does not lower it, but the ceiling binds either way.
        // With mediarec at 6, a mean of 5 and a recovery of 8 make 6.5 and end at 6; a mean of 7
        // with a recovery of 3 also ends at 6.
        const Cell y = REC < mf ? mf : Cell(arredondar1(((mf + REC) / kDois).asGrade()));
        const Cell teto = Cell(numero("mediarec"));
        definir("gmediafinal", y > teto ? teto : y);
      } else if (op == kMaior) {
        definir("gmediafinal", mf > REC ? mf : REC);
      } else if (op == kSubstituir) {
        definir("gmediafinal", REC);
      } else if (op == kDivMFRec) {
        definir("gmediafinal", divMFRec(mf, rec));
      } else if (op == kMetadeSeMaior) {
        // Rounded before the comparison, so the mean is replaced only when the rounded half is
        // higher: 6 and 4 give 5 and the 6 stays.
        const Cell y = Cell(arredondar1(((mf + REC) / kDois).asGrade()));
        definir("gmediafinal", y > mf ? y : mf);
      } else if (op == kMaiorOuMedRec) {
        // The recovery grade may also lower the mean.
        if (REC > mf || REC >= Cell(numero("edtmedrec"))) definir("gmediafinal", REC);
      } else if (op == kFatores) {
        const std::int64_t FM = inteiroFormula("edtFatorMediaFinal");
        const std::int64_t FR = inteiroFormula("edtfatorrecuperacao");
        // With factors 6 and 4, a mean of 5 and a recovery grade of 7 give (30 + 28) / 10 = 5.8,
        // which replaces the 5; a lower result leaves the mean alone.
        const Cell y = Cell(arredondar1(dividir(mf * Cell::ofInteger(FM) + Cell(rec * FR), Cell::ofInteger(FM + FR),
                                                "as configurações edtFatorMediaFinal e edtfatorrecuperacao somam 0")
                                            .asGrade()));
        definir("gmediafinal", y > mf ? y : mf);
      } else if (op == kMaiorMedAnual) {
        // A recovery grade that reaches edtmedrec earns exactly the annual pass mark, not its own
        // value. With edtmedrec 5 and edtMedAnual 6, a mean of 4 becomes 6 after a recovery of 8,
        // but 4.5 after a recovery of 4.5.
        if (!(mf > REC)) {
          definir("gmediafinal", REC);
          if (campo("gmediafinal") >= Cell(numero("edtmedrec"))) definir("gmediafinal", numero("edtMedAnual"));
        }
      }
    }
  }

  // Councils after the recovery.
  if (opcao("cmb1Cons") == "Substituir após tudo") {
    // The first council goes before the second, so when both replace the mean the second one
    // stands.
    const Grade c1 = digitadaExigida("Conselho1");
    if (!c1.isNone()) definir("gmediafinal", c1);
  }
  const std::string& cons2 = opcao("cmb2Cons");
  if (cons2 == "Substituir após tudo") {
    const Grade c2 = digitadaExigida("Conselho2");
    if (!c2.isNone()) definir("gmediafinal", c2);
  } else if (cons2 == "Substituir recuperação e média final pelo conselho") {
    const Grade c2 = digitadaExigida("Conselho2");
    if (!c2.isNone()) {
      definir("gmediafinal", c2);
      // The typed recovery grade is changed too, since zResultadoPorDisciplina takes RF from that
      // field and not from the mean.
      alterarDigitada("recuperacao", c2);
    }
  }
}

}  // namespace apit8::grades
