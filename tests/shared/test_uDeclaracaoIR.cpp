// The income-tax statement's text, its footer, and a statement that cannot be exported.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/extension/ModulePath.h"
#include "platform/format/Encoding.h"
#include "shared/uDeclaracaoIR.h"

using namespace apit8;
using namespace apit8::declaracaoIR;
namespace fs = std::filesystem;

namespace {

// The baseline every case starts from. Each call returns a fresh value, so a test can change one
// field of its copy without touching the other cases.
DadosDoTexto menino() {
  return DadosDoTexto{.contratoNome = "JOSÉ PEREIRA",
                      .contratoDoc = "111.222.333-44",
                      .descricao = "JOÃO PEREIRA",
                      .sexo = "M",
                      .genero = "o",
                      .codigo = "101",
                      .cursos = {{"5º ANO(2023)", "2023"}}};
}

// Holds the name, document and student of menino(), so a case that changes one of those three
// cannot use it and spells out its whole text.
const std::string kInicio = "Declaro para os devidos fins, que JOSÉ PEREIRA, CPF: 111.222.333-44, responsável por JOÃO PEREIRA, ";

TEST(TextoDeclaracao, IsWrittenExactlyForEachKindOfRow) {
  struct Caso {
    const char* nome;
    DadosDoTexto dados;
    std::string texto;
  };
  // Course names and years are joined by commas as two separate lists, and a year is not merged
  // with its equal: two courses of 2023 give "2023,2023".
  DadosDoTexto doisCursos = menino();
  doisCursos.cursos = {{"5º ANO(2023)", "2023"}, {"INGLÊS(2023)", "2023"}};
  DadosDoTexto menina = menino();
  menina.sexo = "F";
  menina.genero = "a";
  menina.cursos = {{"1ª SÉRIE(2022)", "2022"}};
  // The comparison with "M" is case-sensitive, so "m" gives "aluna". The article before the course
  // comes from genero, still "o", hence "aluna" together with "do 5º ANO".
  DadosDoTexto mMinusculo = menino();
  mMinusculo.sexo = "m";
  // With no courses, the comma that closes each list goes too while the spaces around it stay: "d"
  // without its letter is followed by three spaces, and "de" by two.
  DadosDoTexto semCursos = menino();
  semCursos.cursos = {};
  semCursos.genero = std::nullopt;
  semCursos.contratoDoc = "";
  const Caso casos[] = {
      {"one course", menino(),
       kInicio + "aluno desse estabelecimento de ensino do 5º ANO(2023), matricula 101, no(s) ano(s) letivo(s) de "
                 "2023, efetuou o pagamento das seguintes parcelas:"},
      {"two courses in one year", doisCursos,
       kInicio + "aluno desse estabelecimento de ensino do 5º ANO(2023),INGLÊS(2023), matricula 101, no(s) ano(s) "
                 "letivo(s) de 2023,2023, efetuou o pagamento das seguintes parcelas:"},
      {"a girl", menina,
       kInicio + "aluna desse estabelecimento de ensino da 1ª SÉRIE(2022), matricula 101, no(s) ano(s) letivo(s) de "
                 "2022, efetuou o pagamento das seguintes parcelas:"},
      {"a lower-case m", mMinusculo,
       kInicio + "aluna desse estabelecimento de ensino do 5º ANO(2023), matricula 101, no(s) ano(s) letivo(s) de "
                 "2023, efetuou o pagamento das seguintes parcelas:"},
      {"no course, no gender letter, no document", semCursos,
       "Declaro para os devidos fins, que JOSÉ PEREIRA, CPF: , responsável por JOÃO PEREIRA, aluno desse "
       "estabelecimento de ensino d   matricula 101, no(s) ano(s) letivo(s) de  efetuou o pagamento das seguintes "
       "parcelas:"},
  };
  for (const Caso& c : casos) EXPECT_EQ(textoDeclaracao(c.dados), c.texto) << c.nome;
}

// The limit counts characters, not bytes. The fixed opening takes 34, leaving 2966 of the 3100
// letters; a cut at 3000 bytes would leave only 34 + 2966 / 2 = 1517 characters.
TEST(TextoDeclaracao, AnOverlongTextIsCutAt3000Characters) {
  DadosDoTexto d = menino();
  d.contratoNome.clear();
  for (int i = 0; i < 3100; ++i) d.contratoNome += "Ç";  // two bytes each
  const std::string t = textoDeclaracao(d);
  EXPECT_EQ(format::CodePointLength(t), 3000u);
  EXPECT_TRUE(format::IsValidUtf8(t));
  EXPECT_EQ(t, "Declaro para os devidos fins, que " + format::CodePointSubstr(d.contratoNome, 0, 3000 - 34));
  d.contratoNome = "ANA";
  EXPECT_LT(format::CodePointLength(textoDeclaracao(d)), 3000u) << "a text within the limit stays whole";
}

TEST(Rodape, CityAndDateOfIssue) {
  struct Caso {
    int ano, mes, dia;
    const char* texto;
  } casos[] = {
      {2024, 3, 5, "SALVADOR, 5 de Março de 2024."},
      {2025, 1, 1, "SALVADOR, 1 de Janeiro de 2025."},
      {2023, 12, 31, "SALVADOR, 31 de Dezembro de 2023."},
  };
  for (const Caso& c : casos) EXPECT_EQ(rodape("SALVADOR", format::EncodeDate(c.ano, c.mes, c.dia)), c.texto);
  // An empty city does not drop the separator, so the footer then starts with the comma.
  EXPECT_EQ(rodape("", format::EncodeDate(2024, 3, 5)), ", 5 de Março de 2024.") << "no city";
}

class ExportacaoDaDeclaracao : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's inside the buffer it is given, so the string must be writable and
    // folder is taken from it only afterwards.
    std::string templ = (fs::temp_directory_path() / "apit8-ir-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(templ.data()));
    folder = templ;
    ext::setModuleFile(folder / "libapiT8.so");
    // These variables override the [Hosting] section of deploy.ini, so the tests need no such
    // file.
    setenv("APIT8_HOSTING_HOSTINGFOLDER", (folder / "hosting").c_str(), 1);
    setenv("APIT8_HOSTING_PUBLICBASEURL", "https://escola.example", 1);
  }
  void TearDown() override {
    // The environment belongs to the whole process: left set, these values would reach later tests
    // and point to a deleted folder.
    unsetenv("APIT8_HOSTING_HOSTINGFOLDER");
    unsetenv("APIT8_HOSTING_PUBLICBASEURL");
    fs::remove_all(folder);
  }
  fs::path folder;
};

TEST_F(ExportacaoDaDeclaracao, AStatementThatCannotBeExportedRaisesInsteadOfAnsweringNothing) {
  db::MemDataSet vazio("fdbDeclaracaoIR");
  vazio.open();
  for (Modelo m : {Modelo::Escola, Modelo::Portal}) {
    report::Report r = frpIR(m);
    // No student rows were bound: the layout cannot be laid out.
    r.bind("fdbDeclaracaoIR", vazio);
    EXPECT_THROW(pdfEmBase64(r), std::runtime_error);
    EXPECT_THROW(pdfPublicado(r), std::runtime_error);
  }
  // A failed export must leave no file behind. The folder may be absent or empty, and is_empty is
  // only asked once it exists, as it throws on a missing path.
  EXPECT_FALSE(fs::exists(folder / "hosting" / "temp") && !fs::is_empty(folder / "hosting" / "temp"));
}

// The school's statement over empty rows: a document all the same.
struct DeclaracaoVazia {
  // Members are destroyed in reverse order, so the report goes before the datasets bound to it.
  db::MemDataSet alunos{"fdbAlunoIR"}, parcelas{"fdbDeclaracaoIR"};
  report::Report r = frpIR(Modelo::Escola);
  DeclaracaoVazia() {
    // Unlike the test above, the student dataset is bound here with its columns and merely has no
    // rows, which is enough for a layout.
    for (const char* c : {"CODIGO", "IDEMPRESAESCOLA", "EMPRESA", "ENDERECO", "BAIRRO", "CNPJ", "MUNICIPIO", "UF",
                          "CEP", "DECLARACAO"})
      alunos.addColumn({c, db::FieldType::VarChar});
    alunos.addColumn({"LOGO", db::FieldType::Blob});
    for (const char* c : {"DTVENCIMENTO", "DTBAIXA"}) parcelas.addColumn({c, db::FieldType::Date});
    for (const char* c : {"VALTITULO", "VALPAGO"}) parcelas.addColumn({c, db::FieldType::Numeric, 2});
    alunos.open();
    parcelas.open();
    r.bind("fdbAlunoIR", alunos);
    r.bind("fdbDeclaracaoIR", parcelas);
  }
};

TEST_F(ExportacaoDaDeclaracao, AStatementWithoutRowsIsStillADocument) {
  DeclaracaoVazia d;
  const std::string endereco = pdfPublicado(d.r);
  // rfind from position 0 is a prefix test: the base address set in SetUp must lead, and the rest
  // is left open.
  EXPECT_EQ(endereco.rfind("https://escola.example/apiT8/temp/", 0), 0u) << endereco;
  EXPECT_FALSE(pdfEmBase64(d.r).empty());
}

// A relative hosting folder would be the working directory's: the statement is not published
// there, and the refusal says why, as the hosted schools' dados.ini does.
TEST_F(ExportacaoDaDeclaracao, ARelativeHostingFolderIsRefused) {
  const fs::path antes = fs::current_path();
  // Makes a relative "hosting" resolve inside the test's folder, where the last check looks for
  // it.
  fs::current_path(folder);
  setenv("APIT8_HOSTING_HOSTINGFOLDER", "hosting", 1);
  DeclaracaoVazia d;
  std::string falha;
  try {
    pdfPublicado(d.r);
  } catch (const std::runtime_error& e) {
    falha = e.what();
  }
  // The working directory is process-wide, so it is restored before TearDown deletes the folder it
  // points to.
  fs::current_path(antes);
  // Had nothing been raised, falha would still be empty and this comparison would fail.
  EXPECT_EQ(falha, "A hospedagem não está configurada: deploy.ini [Hosting] HostingFolder não é um caminho absoluto");
  EXPECT_FALSE(fs::exists(folder / "hosting"));
}

}  // namespace
