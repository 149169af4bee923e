// The grades report of a class of 40 students with four assessments, from rows in memory: the
// layout pass alone, and layout plus PDF (what an export costs besides its queries). The
// students' grades are read afresh for each student, as the report does with its query.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "forms/smProfessorRelatorios.h"
#include "platform/report/Layout.h"
#include "platform/report/Pdf.h"

using namespace apit8;

namespace {

// Builds an open in-memory dataset in which every column is VarChar, so grades such as "7,5" stay
// text. Values go to fields by position: a row may be shorter than `columns` but must not be
// longer.
std::unique_ptr<db::MemDataSet> rows(std::string name, std::vector<std::string> columns,
                                     const std::vector<std::vector<std::string>>& values) {
  std::vector<db::MemDataSet::Column> cols;
  for (auto& c : columns) cols.push_back({c, db::FieldType::VarChar});
  auto ds = std::make_unique<db::MemDataSet>(std::move(name), cols);
  for (const auto& r : values) {
    ds->append();
    for (std::size_t i = 0; i < r.size(); ++i) ds->field(i).setString(r[i]);
  }
  ds->open();
  return ds;
}

// The grades of one student, chosen when the report moves to the student.
class Grades : public db::DataSet {
 public:
  // Owns the datasets; `current` only borrows one, so an entry must not be replaced or erased
  // while it is selected.
  std::map<std::string, std::unique_ptr<db::MemDataSet>> byStudent;
  // Null until the first `select`, and every override below dereferences it without a check.
  db::MemDataSet* current = nullptr;
  // Switches all the forwarding methods below to another student's rows. A code missing from the
  // map makes `at` throw std::out_of_range.
  void select(const std::string& code) {
    current = byStudent.at(code).get();
    current->open();
  }
  const std::string& name() const override { return current->name(); }
  bool active() const override { return current->active(); }
  void open() override { current->open(); }
  void close() override { current->close(); }
  bool eof() const override { return current->eof(); }
  void first() override { current->first(); }
  void next() override { current->next(); }
  std::size_t fieldCount() const override { return current->fieldCount(); }
  db::Field& field(std::size_t i) override { return current->field(i); }
  const db::Field& field(std::size_t i) const override { return current->field(i); }
};

// Must stay where it was built: the callback bound in the constructor captures `this`, and the
// report is bound to the member datasets.
struct ClassOf40 {
  std::unique_ptr<db::MemDataSet> cab = rows("QryRelCab", {"NOME", "USUARIO", "TURMA", "DISCIPLINA"},
                                             {{"Colégio Modelo", "Ana Souza", "EM1-A: 1ª SÉRIE DO ENSINO MÉDIO", "MAT"}});
  std::unique_ptr<db::MemDataSet> col = rows("qryCol", {"DESCRICAO"}, {{"AV1"}, {"AV2"}, {"AV3"}, {"REC1"}});
  std::unique_ptr<db::MemDataSet> alunos;
  Grades notas;
  // Declared after the datasets, so it is destroyed before them.
  report::Report r = forms::smProfessorRelatorios::frp();

  ClassOf40() {
    std::vector<std::vector<std::string>> a;
    // Codes run from "2001" to "2040", and the same string is both the map key and the CODIGO
    // value that later looks it up.
    for (int i = 1; i <= 40; ++i) {
      std::string code = std::to_string(2000 + i);
      a.push_back({code, "ALUNA OU ALUNO DE NÚMERO " + std::to_string(i), "MAT"});
      // One grade for each row of `col`, in the same order; the last, for REC1, is empty.
      notas.byStudent[code] = rows("QryNotas", {"NOTA"}, {{"7,5"}, {"8,0"}, {"6,5"}, {""}});
    }
    alunos = rows("QryAlunosNota", {"CODIGO", "DESCRICAO", "DISCIPLINA"}, a);
    // Gives `notas` a current dataset before it is bound, ahead of any move to a student.
    notas.select("2001");
    // Both column counts equal the four rows of `col` and of each student's grades, so adding an
    // assessment means changing all of them together.
    r.dataBand("mdCol").columns = 4;
    r.dataBand("mdNota").columns = 4;
    r.bind("fdbRelCab", *cab);
    r.bind("fdbCol", *col);
    r.bind("fdbAlunos", *alunos, [this](db::DataSet& ds) { notas.select(ds.fieldByName("CODIGO").asString()); });
    r.bind("fdbNotas", notas);
  }
};

void BM_GradesReportLayout(benchmark::State& state) {
  // Built outside the loop, so only layout is timed; every iteration prepares the same report
  // again from the same datasets.
  ClassOf40 c;
  for (auto _ : state) {
    report::Document doc = report::prepare(c.r);
    benchmark::DoNotOptimize(doc.pages.size());
  }
}
BENCHMARK(BM_GradesReportLayout)->Unit(benchmark::kMillisecond);

void BM_GradesReportPdf(benchmark::State& state) {
  ClassOf40 c;
  std::size_t bytes = 0;
  for (auto _ : state) {
    report::Document doc = report::prepare(c.r);
    std::string pdf = report::renderPdf(doc, report::PdfInfo{.author = "Verantis Software", .creator = "Verantis Software"});
    // Overwritten each time round, so the counter shows the size of the last PDF, not a sum.
    bytes = pdf.size();
    benchmark::DoNotOptimize(pdf.data());
  }
  state.counters["pdf_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GradesReportPdf)->Unit(benchmark::kMillisecond);

// The first report of a worker thread also sets up that thread's fonts.
void BM_GradesReportPdfOnAFreshThread(benchmark::State& state) {
  ClassOf40 c;
  for (auto _ : state) {
    // The timing includes starting and joining the thread. A new one per iteration keeps the
    // per-thread font setup in every measurement, while the data is still built once, on the
    // calling thread.
    std::thread t([&] {
      report::Document doc = report::prepare(c.r);
      std::string pdf = report::renderPdf(doc, report::PdfInfo{});
      benchmark::DoNotOptimize(pdf.data());
    });
    // Joined within the iteration, so two threads never use `c.r` at once.
    t.join();
  }
}
BENCHMARK(BM_GradesReportPdfOnAFreshThread)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
