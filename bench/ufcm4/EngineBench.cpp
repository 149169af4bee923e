// What one student's grade computation costs in memory: the typed grades copied into the grade
// record and every stage of the computation, from the unit formulas to the result code, on
// in-memory records. The result code's database lookups (absence limit, recorded approvals) and
// the write of table nota are left out: no connection is given, so the result code stops where
// it would ask the database.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "grades/ParseExpr.h"
#include "grades/ufcm4/ufcm4.h"
#include "platform/db/DataSet.h"

namespace apit8::grades {

// Reaches the two in-memory steps of `Calcular`.
struct Tfcm4Probe {
  static void beforePost(Tfcm4& e) { e.calculoBeforePost(); }
  static void calcFields(Tfcm4& e) { e.calculoCalcFields(); }
};

}  // namespace apit8::grades

namespace {

using apit8::db::FieldType;
using apit8::db::MemDataSet;
using apit8::grades::Tfcm4;
using apit8::grades::Tfcm4Probe;

class Record {
 public:
  void num(const std::string& name, double v) { cols_.push_back({name, FieldType::Numeric, v, {}, false}); }
  void whole(const std::string& name, long long v) {
    cols_.push_back({name, FieldType::Integer, static_cast<double>(v), {}, false});
  }
  void txt(const std::string& name, std::string v) { cols_.push_back({name, FieldType::VarChar, 0, std::move(v), true}); }
  std::unique_ptr<MemDataSet> build() const {
    auto ds = std::make_unique<MemDataSet>("Record");
    for (const auto& c : cols_) ds->addColumn({c.name, c.type, c.type == FieldType::Numeric ? 1 : 0});
    ds->append();
    for (std::size_t i = 0; i < cols_.size(); ++i) {
      if (cols_[i].isText) ds->field(i).setString(cols_[i].text);
      else if (cols_[i].type == FieldType::Integer) ds->field(i).setInteger(static_cast<long long>(cols_[i].number));
      else ds->field(i).setFloat(cols_[i].number);
    }
    ds->first();
    return ds;
  }

 private:
  struct Col {
    std::string name;
    FieldType type;
    double number;
    std::string text;
    bool isText;
  };
  std::vector<Col> cols_;
};

// A school's formula record: four units of weight 1, three assessments a unit, a unit recovery,
// the final exam with factors, a final recovery, pass mark 6.
std::unique_ptr<MemDataSet> formula(bool semestral) {
  Record r;
  r.whole("codigo", 1);
  r.whole("gcliente", 1);
  for (int u = 1; u <= 4; ++u) r.whole("edtpeso" + std::to_string(u), 1);
  for (int u = 1; u <= 4; ++u) r.num("edtfatormed" + std::to_string(u) + "und", 1);
  for (int u = 1; u <= 4; ++u) r.num("edtfatorrec" + std::to_string(u), 1);
  for (int i = 0; i < 8; ++i) r.txt("cmbopva1" + std::to_string(i), "+");
  r.num("edtmedanual", 6);
  r.num("edtmedprovafinal", 5);
  r.num("edtmedrec", 5);
  r.txt("chkOPDividirTotPontosPeloPeso", semestral ? "N" : "S");
  r.txt("cmbOpProvaFinal", "(PF + MA) / 2");
  r.txt("cmbOpFatorProvaFinal", "*");
  r.num("edtfatorprovafinal", 1);
  r.num("edtfatormediafinal", 1);
  r.num("edtMedFinalIgualadaAposRec", 5.5);
  r.txt("cmbOpMediaAnual", "Soma dos pesos mesmo que não tenha nota digitada");
  r.txt("cmbopmed1undantrec", "D");
  r.txt("cmboprec1und", "+/2 subs se maior");
  r.txt("cmboprecuperacao", "+ e divide por 2");
  r.txt("cmb1cons", "");
  r.txt("cmb2cons", "+");
  r.txt("cmbconselhofinal", "");
  r.txt("cmbopfatormediafinal", "*");
  r.num("edtfator1", -1);
  for (int i = 0; i < 8; ++i) r.num("edtpe" + std::to_string(i), 1);
  for (int i = 0; i < 8; ++i) r.txt("chkva1" + std::to_string(i), i <= 2 ? "S" : "N");
  for (int u = 1; u <= 4; ++u) r.txt("chknota" + std::to_string(u) + "arrend", "N");
  r.txt("chkmedanualarrend", "N");
  r.txt("chkmediafinalarrend", "N");
  r.num("edtfatorrecuperacao", 1);
  r.num("notamaxima", 10);
  r.txt("chkSemestre", semestral ? "S" : "N");
  r.num("edtmfminimaapospf", -1);
  r.txt("cmbformula1semestre", "Somar 1ª e 2ª unidades, depois dividir por 2");
  r.txt("cmbformula2semestre", "Somar 3ª e 4ª unidades, depois dividir por 2");
  r.num("edtmed1semigualadaantesrec", -1);
  r.num("edtmed1semigualadaaposrec", -1);
  r.num("edtmed2semigualadaantesrec", -1);
  r.num("edtmed2semigualadaaposrec", -1);
  r.txt("cmbrec1sem", ">");
  r.txt("cmbrec2sem", ">");
  r.txt("cmbOPFatorRec1Sem", "");
  r.num("edtFatorRec1Sem", -1);
  r.txt("cmbOPFatorMed1Sem", "");
  r.num("edtFatorMed1Sem", -1);
  r.txt("cmb1ConselhoSemestre", "+");
  r.txt("cmb2ConselhoSemestre", "+");
  r.num("edtDivMFRec", -1);
  r.num("mediarec", -1);
  return r.build();
}

// The student's grade record: every typed column of table nota, no grade yet.
std::unique_ptr<MemDataSet> notas() {
  Record r;
  r.whole("codigo", 10);
  r.txt("ano", "2025");
  r.txt("disciplina", "MAT");
  r.whole("idCurso", 7);
  r.whole("usuario", 3);
  r.whole("tpCliente", 1);
  r.txt("NaoFezProvaFinal", "N");
  for (int u = 1; u <= 4; ++u)
    for (int i = 0; i < 8; ++i) r.num("VA" + std::to_string(u) + std::to_string(i), -1);
  for (int u = 1; u <= 4; ++u)
    for (int i = 0; i < 8; ++i) r.num("VA" + std::to_string(u) + std::to_string(i) + "REC", -1);
  for (int u = 1; u <= 4; ++u) r.num("REC" + std::to_string(u), -1);
  for (int u = 1; u <= 4; ++u) {
    r.num("PA" + std::to_string(u) + "1", -1);
    r.num("PA" + std::to_string(u) + "2", -1);
  }
  for (const char* c : {"conselho1", "conselho2", "conselhofinal", "recuperacao", "provafinal"}) r.num(c, -1);
  for (int u = 1; u <= 4; ++u) r.num("falta" + std::to_string(u), -1);
  return r.build();
}

// A whole year as grade entry sends it: twelve assessments, a unit recovery, the final exam and
// the final recovery, absences, and the computed columns the app asks for.
std::vector<std::string> digitadas() {
  std::vector<std::string> v = {
      "##0.0;VA10;3.5;D", "##0.0;VA11;4;D",   "##0.0;VA12;5.5;D", "##0.0;REC1;7;D",
      "##0.0;VA20;6;D",   "##0.0;VA21;7.5;D", "##0.0;VA22;5;D",   "##0.0;VA30;4;D",
      "##0.0;VA31;5;D",   "##0.0;VA32;4.5;D", "##0.0;VA40;5;D",   "##0.0;VA41;4;D",
      "##0.0;VA42;6;D",   "##0.0;provafinal;6;D", "##0.0;recuperacao;6.5;D", "##;falta1;3;D",
      "##;falta3;2;D"};
  for (const char* c : {"Nota1", "Nota2", "Nota3", "Nota4", "gmedanual", "gmediafinal", "gfaltouparapf",
                        "gresultado"})
    v.push_back(std::string("##0.0;") + c + ";;C");
  return v;
}

void BM_CalculoDeUmAluno(benchmark::State& state, bool semestral) {
  const auto fcm3 = formula(semestral);
  const auto nota = notas();
  const auto lista = digitadas();
  for (auto _ : state) {
    Tfcm4 e;
    e.fcm3 = fcm3.get();
    e.Nota = nota.get();
    e.Digitada = lista;
    e.Codigo = 10;
    e.Disciplina = "MAT";
    e.UsaNota = "S";
    Tfcm4Probe::beforePost(e);
    Tfcm4Probe::calcFields(e);
    benchmark::DoNotOptimize(e.Calculo().grade("gmediafinal"));
  }
}
// The parts: creating the engine (with its evaluator), and copying the typed grades in.
void BM_CriarMotor(benchmark::State& state) {
  for (auto _ : state) {
    Tfcm4 e;
    benchmark::DoNotOptimize(&e);
  }
}
BENCHMARK(BM_CriarMotor)->Unit(benchmark::kMicrosecond);

void BM_CopiarDigitadas(benchmark::State& state) {
  const auto fcm3 = formula(false);
  const auto nota = notas();
  const auto lista = digitadas();
  for (auto _ : state) {
    Tfcm4 e;
    e.fcm3 = fcm3.get();
    e.Nota = nota.get();
    e.Digitada = lista;
    Tfcm4Probe::beforePost(e);
    benchmark::DoNotOptimize(&e);
  }
}
BENCHMARK(BM_CopiarDigitadas)->Unit(benchmark::kMicrosecond);

// The evaluator's share: the four unit formulas of the year below, each compiled and evaluated
// once, as the unit stage does.
void BM_FormulasDasUnidades(benchmark::State& state, bool otimizar) {
  const char* formulas[] = {"((((3,5*1)+(4*1))+(5,5*1))+(7))", "(((6*1)+(7,5*1))+(5*1))",
                            "(((4*1)+(5*1))+(4,5*1))", "(((5*1)+(4*1))+(6*1))"};
  apit8::grades::TCStyleParser parser;
  parser.SetCStyle(false);
  parser.SetOptimize(otimizar);
  for (auto _ : state) {
    for (const char* f : formulas) {
      parser.ClearExpressions();
      parser.AddExpression(f);
      benchmark::DoNotOptimize(parser.AsString(0));
    }
  }
}
BENCHMARK_CAPTURE(BM_FormulasDasUnidades, folded, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FormulasDasUnidades, unfolded, false)->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(BM_CalculoDeUmAluno, unit_path, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CalculoDeUmAluno, semester_path, true)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
