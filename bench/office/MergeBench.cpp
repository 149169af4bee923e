// What one contract merge costs: the tag query, the merge query and the word processor's open,
// search, replace, RTF save and PDF export, on a three-page contract with 150 tags of five fields
// against a field table of 200 rows. "Warm" reuses a running office; "Cold" starts and ends one
// per merge. "Document" is the re-enrolment documents' merge of the same contract: template
// copy, tags, RTF export and PDF/A export, with a warm office.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "../../tests/platform/db/DbTestSupport.h"
#include "MergeFixtures.h"
#include "platform/extension/ModulePath.h"
#include "platform/office/Office.h"
#include "shared/uMSWord.h"
#include "shared/uMesclagem.h"

namespace {

namespace fs = std::filesystem;
using namespace apit8;

struct Setup {
  Setup() {
    std::string templ = (fs::temp_directory_path() / "apit8-bench-office-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
    folder = templ;
    temp = folder / "temp";
    fs::create_directories(temp);
    ext::setModuleFile(folder / "libapiT8.so");
    fs::create_directories(folder / "dados" / "Textos");
    writeFile(folder / "apiT8.ini",
              "[DADOS]\nTemp=" + temp.string() + "\nPath=" + (folder / "dados").string() + "\n");
    setenv("APIT8_OFFICE_WORKFOLDER", (folder / "office").c_str(), 1);
    seedMergeRows(db.params());
    for (int i = 0; i < 192; ++i)
      db::testing::execOutside(db.params(),
                               "insert into editordetexto (nomecampo, sql, grupo) values ('Campo" +
                                   std::to_string(i) + "', 'a.descricao as Campo" +
                                   std::to_string(i) + "', '5')");
    std::vector<std::string> body;
    for (int i = 0; i < 30; ++i) {
      body.push_back("Cl\\'e1usula " + std::to_string(i + 1) +
                     ". O aluno <NomeAluno>, representado por <NomeContratante>, matriculado no "
                     "curso <Curso> para o ano <AnoLetivo>, pagar\\'e1 a anuidade de R$ <Anuidade> "
                     "nas condi\\'e7\\'f5es deste contrato, que as partes aceitam integralmente.");
      body.push_back("Texto sem campos que ocupa espa\\'e7o como um contrato de verdade ocupa, com "
                     "par\\'e1grafos longos e v\\'e1rias linhas em cada p\\'e1gina do documento.");
    }
    rtf = rtfDocument("Contrato de presta\\'e7\\'e3o de servi\\'e7os", body);
    writeFile(folder / "dados" / "Textos" / "contrato.rtf", rtf);
    conexao.params() = db.params();
  }
  ~Setup() {
    conexao.close();
    office::shutdown();
    fs::remove_all(folder);
  }

  void merge() {
    writeFile(temp / "contrato-501.rtf", rtf);
    TMSWord word(conexao, "501", "contrato-501", "2031");
  }

  // A new key each time: the copy, the merge and both exports run every time.
  void document(int n) {
    PedidoDeMesclagem p;
    p.documento = "contrato";
    p.codigo = "501";
    p.ano = "2031";
    p.chave = "contrato-501-" + std::to_string(n);
    p.exportacoes = {{"o" + p.chave + ".rtf", office::FileFormat::Rtf}, {p.chave + ".pdf", office::FileFormat::Pdf}};
    mesclarDocumento(conexao, p);
  }

  fs::path folder, temp;
  db::testing::FreshDatabase db{db::testing::Road::Embedded};
  db::Connection conexao{"Conexao"};
  std::string rtf;
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_WordMergeWarm(benchmark::State& state) {
  setenv("APIT8_OFFICE_WARMPROCESSES", "1", 1);
  setup().merge();  // starts the office outside the measurement
  for (auto _ : state) setup().merge();
  state.counters["office_starts"] = static_cast<double>(office::statistics().started);
}
BENCHMARK(BM_WordMergeWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

void BM_WordMergeCold(benchmark::State& state) {
  setenv("APIT8_OFFICE_WARMPROCESSES", "0", 1);
  for (auto _ : state) setup().merge();
}
BENCHMARK(BM_WordMergeCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_DocumentMergeWarm(benchmark::State& state) {
  setenv("APIT8_OFFICE_WARMPROCESSES", "1", 1);
  int n = 0;
  setup().document(n++);  // starts the office outside the measurement
  for (auto _ : state) setup().document(n++);
}
BENCHMARK(BM_DocumentMergeWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

}  // namespace

BENCHMARK_MAIN();
