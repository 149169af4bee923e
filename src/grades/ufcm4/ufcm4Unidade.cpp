// The unit steps of the grade engine: the unit formula, the averages before and after the unit
// recovery, the unit grade and its points, and the rounding they end with.
#include <cmath>

#include "grades/ParseExpr.h"
#include "grades/ufcm4/Campos.h"
#include "grades/ufcm4/ufcm4.h"
#include "platform/db/DataSet.h"
#include "platform/db/Query.h"
#include "platform/format/Encoding.h"

namespace apit8::grades {

using detail::texto;
using detail::trocarPrimeiro;
using detail::valor;

namespace {

std::string n(int u) { return std::to_string(u); }

// A factor of the formula record taken as a whole number (half away from zero).
std::int64_t inteiro(Grade g) { return static_cast<std::int64_t>(std::llround(g.toDouble())); }

// Two grades divided in floating point and rounded to one decimal, as the averages are formed.
Grade mediaArredondada(Grade soma, double divisor) {
  return Grade::fromDouble(arredondar(soma.toDouble() / divisor, 1));
}

}  // namespace

// The unit's assessment formula: the entered assessments (weighted, each after its operator) and
// assessment recoveries, grouped two by two from the left, evaluated and rounded to one decimal.
Grade Tfcm4::calcularFormulaUnidade(int u) {
  int& contador = vAQteVADigitadas.at(static_cast<std::size_t>(u - 1));
  MyParser->ClearExpressions();
  std::string formula;
  formula.reserve(128);  // eight weighted assessments and their recoveries fit
  auto abrirTermo = [&] {
    ++contador;
    if (contador % 2 == 1) formula.insert(0, "(");
  };
  auto fecharTermo = [&] {
    if (contador % 2 == 0) formula += ")";
  };
  // The switches, operators and weights of the assessments serve every unit: each is looked up
  // once, when first needed.
  auto daAvaliacao = [this](std::optional<std::string>& lida, const char* coluna, int i) -> const std::string& {
    if (!lida) lida = opcao(coluna + n(i));
    return *lida;
  };
  // The text of a grade or a weight in the formula: with the decimal comma the evaluator reads.
  auto comVirgula = [&formula](std::string t) { formula += trocarPrimeiro(std::move(t), '.', ','); };
  std::string va = "VA" + n(u) + "0REC";  // the assessment's column, then its recovery's
  const std::size_t semRec = va.size() - 3;
  for (int i = 0; i < 8; ++i) {
    va[semRec - 1] = static_cast<char>('0' + i);
    OpcoesDaAvaliacao& o = avaliacoes_[static_cast<std::size_t>(i)];
    if (const db::Field* f = campoNota(std::string_view(va).substr(0, semRec));
        f != nullptr && daAvaliacao(o.conta, "CHKVA1", i) == "S") {
      if (std::string nota = texto(*f); nota != "-1") {
        abrirTermo();
        if (formula != "(") formula += daAvaliacao(o.operador, "cmbOPVA1", i);
        formula += '(';
        comVirgula(std::move(nota));
        formula += '*';
        comVirgula(daAvaliacao(o.peso, "EDTPE", i));
        formula += ')';
        fecharTermo();
      }
    }
    if (const db::Field* r = campoNota(va); r != nullptr && valor(*r) >= Grade()) {
      abrirTermo();
      if (formula != "(") formula += "+";
      formula += '(';
      comVirgula(texto(*r));
      formula += ')';
      fecharTermo();
    }
  }
  if (!formula.empty() && contador % 2 == 1) formula += ")";
  ultimaFormula_ = formula;
  if (formula.empty()) return Grade::none();

  try {
    MyParser->AddExpression(formula);
    Grade resultado = arredondar1(Grade::parse(MyParser->AsString(0)));
    // Council grade of the first semester added to unit 3 or 4; what passes 10 goes to the unit
    // before it.
    const bool soma3 = u == 3 && opcao("cmb1Cons") == "+ e Substituir 3ª Und";
    const bool soma4 = u == 4 && opcao("cmb1Cons") == "+ e Substituir 4ª Und";
    if (soma3 || soma4) {
      const Grade conselho = valor(campoNotaExigido("conselho1"));
      if (conselho > Grade::none()) {
        resultado += conselho;
        const Grade dez = Grade::fromInt(10);
        if (resultado > dez) {
          TCampoCalculo& anterior = calculo_.fieldByName("edtRes" + n(u - 1) + "UndAntesDaRec");
          anterior.set(anterior.asGrade() + (resultado - dez));
        }
      }
    }
    return resultado;
  } catch (const std::exception& e) {
    log("a fórmula da unidade " + n(u) + " '" + formula + "' não deu nota: " + e.what());
    return Grade::none();
  }
}

Grade Tfcm4::mediaUndAntesDaRec(int u) {
  int& contador = vAQteVADigitadas.at(static_cast<std::size_t>(u - 1));
  Grade r = calculo_.grade("edtRes" + n(u) + "UndAntesDaRec");
  if (const db::Field* rec = campoNota("REC" + n(u)); rec != nullptr && contador == 0 && valor(*rec) > Grade::none())
    ++contador;
  if (contador > 0) {
    const std::string& op = opcao("cmbOpMed1UndAntRec");
    if (op == "D") {
      r = mediaArredondada(r, contador);
    } else if (op == "/") {
      if (opcao("edtFator1") != "-1") {
        const Grade fator = valorFormula("edtFator1");
        if (fator == Grade())
          throw EConfiguracaoFormula("Divisão por zero no cálculo da média da unidade " + n(u) +
                                     ": a configuração edtFator1 da fórmula de cálculo vale 0 (ou está vazia)");
        r = mediaArredondada(r, fator.toDouble());
      }
    } else if (op == "Min2") {
      r = mediaArredondada(r, contador == 3 ? 3 : 2);
    }
  }
  return arredondarNota(r, "chknota" + n(u) + "arrend");
}

Grade Tfcm4::mediaUndAntesDaRecPA(int u) {
  const int contador = vAQteVADigitadas.at(static_cast<std::size_t>(u - 1));
  Grade a = calculo_.grade("gMed" + n(u) + "UndAntesDaRec");
  if (const db::Field* pa = campoNota("PA" + n(u) + "1")) {
    const Grade extra = valor(*pa);
    if (!extra.isNone()) a = contador < 1 ? extra : a + extra;
  }
  return arredondarNota(a, "chknota" + n(u) + "arrend");
}

// The unit average after the unit recovery, by the school's recovery rule.
Grade Tfcm4::mediaUndAposRec(int u) {
  const Grade A = calculo_.grade("gMed" + n(u) + "UndAntesDaRecPA");
  const Grade B = calculo_.grade("gMed" + n(u) + "UndAntesDaRec");
  const db::Field* campoRec = campoNota("REC" + n(u));
  if (campoRec == nullptr || valor(*campoRec).isNone()) return A;
  const Grade R = valor(*campoRec);
  const Grade M = valorFormula("edtMedAnual");
  const std::string& op = opcao("cmbOpRec1Und");
  const Grade dois = Grade::fromInt(2);

  // The unit's entered assessments; `entrou` tells which count.
  auto avaliacoes = [&](auto entrou) {
    std::vector<Grade> out;
    for (int i = 0; i < 8; ++i)
      if (const db::Field* f = campoNota("VA" + n(u) + n(i)); f != nullptr && entrou(valor(*f)))
        out.push_back(valor(*f));
    return out;
  };
  auto media = [](const std::vector<Grade>& v) {
    Grade soma;
    for (Grade g : v) soma += g;
    return soma / static_cast<std::int64_t>(v.size());
  };

  Grade r = A;
  if (op == "+") {
    r = A + R;
  } else if (op == "+/2") {
    r = mediaArredondada(A + R, 2);
  } else if (op == "+/2 se MédUndPósRec>6 MédUndPósRec=6") {
    r = mediaArredondada(A + R, 2);
    if (A > r) r = A;
    if (r > M) r = M;
  } else if (op == "REC+PROVA / 2") {
    Grade P = valor(campoNotaExigido("VA" + n(u) + "2"));
    if (P.isNone()) P = Grade();
    const Grade m = mediaArredondada(P + R, 2);
    if (m > B) r = m;
  } else if (op == "+/2 subs se maior") {
    const Grade m = mediaArredondada(A + R, 2);
    r = A > m ? A : m;
  } else if (op == ">") {
    r = A > R ? A : R;
  } else if (op == "Substituir") {
    r = R;
  } else if (op == "> entre MédUnd e MédUndPósRec") {
    const Grade m = mediaArredondada(B + R, 2);
    r = m > B ? m : B;
  } else if (op == "Substituir VA se menor que REC") {
    std::vector<Grade> v = avaliacoes([](Grade g) { return !g.isNone(); });
    if (!v.empty()) {
      for (Grade& g : v)
        if (g < R) g = R;
      r = arredondar1(media(v));
    }
  } else if (op == "Subs a menor VA se menor que REC") {
    std::vector<Grade> v = avaliacoes([](Grade g) { return g.entered(); });
    if (!v.empty()) {
      std::size_t menor = 0;
      for (std::size_t i = 1; i < v.size(); ++i)
        if (v[i] < v[menor]) menor = i;
      if (v[menor] < R) v[menor] = R;
      r = media(v);
    }
  } else if (op == "*") {
    const std::int64_t FM = inteiro(valorFormula("EDTFATORMED" + n(u) + "UND"));
    const std::int64_t FR = inteiro(valorFormula("EDTFATORREC" + n(u)));
    if (FM + FR == 0)
      throw EConfiguracaoFormula("Divisão por zero na recuperação da unidade " + n(u) +
                                 ": as configurações EDTFATORMED" + n(u) + "UND e EDTFATORREC" + n(u) +
                                 " da fórmula de cálculo somam 0");
    const Grade m = (A * FM + R * FR) / (FM + FR);
    r = arredondar1(m) > A ? m : A;
  }

  // Recovery of the semester (REC2 for units 1 and 2, REC4 for units 3 and 4).
  if (u <= 2) {
    if (const db::Field* rec2 = campoNota("REC2"); rec2 != nullptr && valor(*rec2) > Grade::none()) {
      const Grade X = valor(*rec2);
      if (op == "Subs Rec2 Quando > 1a e/ou 2a und" || op == "Subs UND Quando < REC Semestral") {
        r = X > A ? X : A;
      } else if (op == "Subs Rec2 Quando > 1a e/ou 2a und(Compara com a média)") {
        r = X > A && A < M ? X : A;
      } else if (op == "Subs 1a e/ou 2a se rec2 > media (média nota máxima)") {
        r = X > A ? (X > M ? M : X) : A;
      } else if (op == "Und + Rec2 /2 se Rec maior") {
        r = A < M ? (X > A ? (A + X) / dois : B) : A;
      }
    }
  } else {
    if (const db::Field* rec4 = campoNota("REC4"); rec4 != nullptr && valor(*rec4) > Grade::none()) {
      const Grade Y = valor(*rec4);
      if (op == "Subs UND Quando < REC Semestral" || op == "Subs Rec4 Quando > 3a e/ou 4a und") {
        r = Y > A ? Y : A;
      } else if (op == "Subs Rec2 Quando > 1a e/ou 2a und(Compara com a média)" ||
                 op == "Subs Rec4 Quando > 3a e/ou 4a und(Compara com a média)") {
        r = Y > A && A < M ? Y : A;
      }
    }
  }
  return arredondarNota(r, "chknota" + n(u) + "arrend");
}

// The unit grade: the average after recovery with the points after recovery, or the council
// grade in place of unit 1; its points (grade × unit weight) join the running point sum.
Grade Tfcm4::notaUnidade(int u) {
  const int contador = vAQteVADigitadas.at(static_cast<std::size_t>(u - 1));
  Grade r = calculo_.grade("gMed" + n(u) + "UndAposRecSemPA");
  if (const db::Field* pa = campoNota("PA" + n(u) + "2"); contador > 0 && pa != nullptr) {
    const Grade extra = Grade::parse(trocarPrimeiro(texto(*pa), '.', ','));
    if (extra > Grade::none()) r += extra;
  }
  if (u == 1 && opcao("cmb1Cons") == "Substituir 1ª Und apos Rec") {
    const Grade conselho = valor(campoNotaExigido("conselho1"));
    if (conselho > Grade::none()) r = conselho;
  }
  r = arredondarNota(r, "chknota" + n(u) + "arrend");
  if (r > Grade::none()) {
    const Grade pontos = r * static_cast<std::int64_t>(peso(u));
    calculo_.set("GPONTO" + n(u), pontos);
    calculo_.set("yMedAnual", zeroSeVazio(calculo_.grade("yMedAnual")) + zeroSeVazio(pontos));
  }
  return r;
}

int Tfcm4::pesoUnidadesSemNota() {
  int soma = 0;
  for (int i = 1; i <= 4; ++i)
    if (calculo_.grade("edtRes" + n(i) + "UndAntesDaRec").isNone() && peso(i) > 0) soma += peso(i);
  if (soma != 0) return soma;
  for (int i = 4; i >= 1; --i)
    if (peso(i) > 0) return peso(i);
  return peso(1);
}

namespace {

// The absences of the fields the grade record has, each counted when above 0.
int somarFaltas(const db::Field* a, const db::Field* b) {
  int soma = 0;
  for (const db::Field* f : {a, b})
    if (f != nullptr) {
      const Grade g = valor(*f);
      if (g > Grade()) soma += static_cast<int>(std::llround(g.toDouble()));
    }
  return soma;
}

}  // namespace

int Tfcm4::faltas1Sem() { return somarFaltas(campoNota("falta1"), campoNota("falta2")); }

int Tfcm4::faltas2Sem() { return somarFaltas(campoNota("falta3"), campoNota("falta4")); }

// --- Rounding --------------------------------------------------------------------------------

Grade Tfcm4::arredondarPelaTabela(Grade v) {
  if (!v.entered()) return v;  // no grade stays no grade, whatever the table says
  if (Arred == nullptr) throw ECalculoNota("Tfcm4: a consulta de arredondamento (Arred) não foi informada");
  Arred->close();
  Arred->paramByName("idFcm3").setInteger(campoFormula("codigo").asLargeInt());
  Arred->paramByName("valor").setFloat(v.toDouble());
  Arred->open();
  if (Arred->eof()) return v;
  return valor(Arred->field(0));
}

Grade Tfcm4::arredondarNota(Grade v, std::string_view flag) {
  Grade r = arredondar1(v);
  if (opcao(flag) == "S") r = arredondarPelaTabela(v);
  const Grade maxima = notaMaxima();
  if (maxima < r) r = maxima;
  return r;
}

// The highest grade of the school year; a year without it counts as 10.
Grade Tfcm4::notaMaxima() {
  if (notaMaxima_) return *notaMaxima_;
  const db::Field& f = campoFormula("notaMaxima");
  if (!f.isNull() && !format::Trim(f.asString()).empty()) {
    notaMaxima_ = valor(f);
    return *notaMaxima_;
  }
  if (!notaMaximaAvisada_) {
    notaMaximaAvisada_ = true;
    log("a nota máxima do ano (notamaxima) não está definida; vale 10");
  }
  return Grade::fromInt(10);
}

}  // namespace apit8::grades
