// The document merge through LibreOffice headless on the school fixture database: one template
// holds every tag case; the PDF/A file is checked with poppler-utils and qpdf.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include "../platform/db/DbTestSupport.h"
#include "MergeFixtures.h"
#include "platform/extension/ModulePath.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "platform/office/Office.h"
#include "shared/Frame.h"
#include "shared/uMesclagem.h"

using namespace apit8;
using namespace apit8::db::testing;
namespace fs = std::filesystem;

namespace {

// Standard output of a command, and whether it succeeded.
std::string saida(const std::string& command, bool* ok = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("popen");
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int rc = pclose(p);
  if (ok) *ok = rc == 0;
  return out;
}

std::size_t ocorrencias(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// A 40 x 15 PNG, as the hex literal of an SQL binary string.
constexpr const char* kLogoHex =
    "89504e470d0a1a0a0000000d49484452000000280000000f080200000019351ab40000001f4944415478da635070383020"
    "8861d4e2518b472d1eb578d4e2518b079dc500eeb0a31f70c937320000000049454e44ae426082";

// Every tag case in one template: letter case, five occurrences, an unknown tag, a tag split by
// bold, square brackets, the logo's own column.
const std::vector<std::string> kModelo = {
    "Aluno: <Nomealuno>; de novo <NOMEALUNO>.",
    "Cinco: <NomeAluno>|<NomeAluno>|<NomeAluno>|<NomeAluno>|<NomeAluno>.",
    "Dividido: <Nome{\\b Contra}tante>.",
    "Fica: <Desconhecido>; [<Curso>]; logo (<LOGOMARCA>).",
};

class Mesclagem : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    officeFolder = new fs::path(beginOfficeSuite("apit8-office-mescla"));
    setenv("APIT8_OFFICE_WARMPROCESSES", "1", 1);
    setenv("APIT8_OFFICE_MAXPROCESSES", "4", 1);
  }
  static void TearDownTestSuite() {
    endOfficeSuite(*officeFolder);
    delete officeFolder;
    officeFolder = nullptr;
  }

  void SetUp() override {
    module = makeFolder("apit8-mescla");
    ext::setModuleFile(module / "libapiT8.so");
    temp = module / "temp";
    fs::create_directories(temp);
    fs::create_directories(module / "dados" / "Textos");
    writeFile(module / "apiT8.ini",
              "[DADOS]\nTemp=" + temp.string() + "\nPath=" + (module / "dados").string() + "\n");
    rows = seedMergeRows(db.params());
    conexao.params() = db.params();
  }
  void TearDown() override {
    conexao.close();
    fs::remove_all(module);
  }

  fs::path textos() const { return module / "dados" / "Textos"; }

  PedidoDeMesclagem pedido(const std::string& documento, const std::string& codigo = "501") {
    PedidoDeMesclagem p;
    p.documento = documento;
    p.chave = documento + "-" + codigo + "-" + rows.anoRematricula;
    p.codigo = codigo;
    p.ano = rows.anoRematricula;
    p.exportacoes = {{"o" + p.chave + ".rtf", office::FileFormat::Rtf}, {p.chave + ".pdf", office::FileFormat::Pdf}};
    return p;
  }

  // The text of an RTF file as the office reads it.
  std::string textoDoRtf(const fs::path& rtf) {
    const fs::path pdf = rtf.parent_path() / (rtf.stem().string() + "-lido.pdf");
    {
      office::Office o;
      office::Document d = o.open(rtf);
      d.saveAs(pdf, office::FileFormat::Pdf);
    }
    const std::string text = pdfText(pdf);
    fs::remove(pdf);
    return text;
  }

  static fs::path* officeFolder;
  fs::path module, temp;
  FreshDatabase db{db::testing::Road::Embedded};
  MergeRows rows;
  db::Connection conexao{"Conexao"};
};

fs::path* Mesclagem::officeFolder = nullptr;

}  // namespace

TEST_F(Mesclagem, EveryTagCaseInThePdfAndInTheRtf) {
  writeFile(textos() / "termo.rtf", rtfDocument("", kModelo));
  const PedidoDeMesclagem p = pedido("termo");
  const std::vector<fs::path> feitos = mesclarDocumento(conexao, p);
  ASSERT_EQ(feitos.size(), 2u);
  EXPECT_EQ(feitos[0], temp / ("otermo-501-" + rows.anoRematricula + ".rtf"));
  EXPECT_EQ(feitos[1], temp / ("termo-501-" + rows.anoRematricula + ".pdf"));

  const std::string pdf = pdfText(feitos[1]);
  const std::string rtf = textoDoRtf(feitos[0]);
  for (const std::string* text : {&pdf, &rtf}) {
    EXPECT_NE(text->find("Aluno: Ana Conceição; de novo Ana Conceição."), std::string::npos) << *text;
    EXPECT_NE(text->find("Cinco: Ana Conceição|Ana Conceição|Ana Conceição|Ana Conceição|Ana Conceição."),
              std::string::npos)
        << *text;
    // The party's name with its braces, backslash and tag, as plain text; the split tag found.
    EXPECT_NE(text->find("Dividido: Carlos {\\b <NomeAluno>} Souza."), std::string::npos) << *text;
    EXPECT_NE(text->find("Fica: <Desconhecido>; [1º ANO]; logo ()."), std::string::npos) << *text;
    // No tag left but the unknown one and the one inside the party's name.
    EXPECT_EQ(ocorrencias(format::UpperCase(*text), "<NOMEALUNO>"), 1u) << *text;
    EXPECT_EQ(text->find("<Curso>"), std::string::npos);
  }
  // The copy of the template is not merged; nothing else is left in Temp.
  EXPECT_EQ(readFile(temp / (p.chave + ".rtf")), readFile(textos() / "termo.rtf"));
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(temp)) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"otermo-501-" + rows.anoRematricula + ".rtf",
                                             "termo-501-" + rows.anoRematricula + ".pdf",
                                             "termo-501-" + rows.anoRematricula + ".rtf"}));

  // The PDF/A claim, with Debian's tools.
  const std::string file = "'" + feitos[1].string() + "'";
  const std::string meta = saida("pdfinfo -meta " + file);
  EXPECT_TRUE(std::regex_search(meta, std::regex(R"(pdfaid:part(>|=")2)"))) << meta;
  EXPECT_TRUE(std::regex_search(meta, std::regex(R"(pdfaid:conformance(>|=")B)"))) << meta;
  const std::string info = saida("pdfinfo " + file);
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Encrypted:\s+no)"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Page size:\s+595\.\d* x 841\.\d* pts \(A4\))"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Author:\s+FastReport)"))) << info;
  const std::string fonts = saida("pdffonts " + file);
  std::istringstream linhas(fonts);
  std::string linha;
  int fontes = 0;
  for (int n = 0; std::getline(linhas, linha); ++n) {
    if (n < 2 || linha.empty()) continue;  // the header
    std::vector<std::string> col;
    std::istringstream in(linha);
    for (std::string c; in >> c;) col.push_back(c);
    ASSERT_GE(col.size(), 6u) << linha;
    EXPECT_EQ(col[col.size() - 5], "yes") << "not embedded: " << linha;
    ++fontes;
  }
  EXPECT_GT(fontes, 0) << fonts;
  bool ok = false;
  const std::string qpdf = saida("qpdf --json " + file, &ok);
  ASSERT_TRUE(ok) << qpdf;
  EXPECT_NE(qpdf.find("\"/OutputIntents\""), std::string::npos);
  EXPECT_NE(qpdf.find("\"/GTS_PDFA1\""), std::string::npos);
  EXPECT_NE(qpdf.find("\"/DestOutputProfile\""), std::string::npos);
  EXPECT_EQ(qpdf.find("\"/Encrypt\""), std::string::npos);
}

TEST_F(Mesclagem, AnExistingCopyIsUsedUnchanged) {
  writeFile(textos() / "termo.rtf", rtfDocument("", {"Primeiro: <NomeAluno>"}));
  PedidoDeMesclagem p = pedido("termo");
  mesclarDocumento(conexao, p);
  const std::string copia = readFile(temp / (p.chave + ".rtf"));
  writeFile(textos() / "termo.rtf", rtfDocument("", {"Segundo: <NomeAluno>"}));
  mesclarDocumento(conexao, p);
  EXPECT_EQ(readFile(temp / (p.chave + ".rtf")), copia);
  EXPECT_NE(pdfText(temp / (p.chave + ".pdf")).find("Primeiro: Ana Conceição"), std::string::npos);
}

TEST_F(Mesclagem, TheSignatureBlockOnTheLastPage) {
  struct Case {
    const char* logo;  // SQL value of empresa.logomarca
    bool imagem;
  } cases[] = {{"x'89504e47'", false}, {nullptr, true}};  // an unreadable logo is left out
  for (const Case& c : cases) {
    SCOPED_TRACE(c.imagem ? "logo" : "unreadable logo");
    conexao.close();
    execOutside(db.params(), std::string("update empresa set logomarca = ") + (c.logo ? c.logo : "x'" + std::string(kLogoHex) + "'"));
    PedidoDeMesclagem p = pedido("contrato");
    p.origem = PedidoDeMesclagem::Origem::Temp;
    writeFile(temp / (p.chave + ".rtf"), rtfDocument("", {"Contrato de <NomeAluno>."}));
    p.exigeLinha = true;
    p.anoMesmoVazio = true;
    p.exportacoes = {{p.chave + ".pdf", office::FileFormat::Pdf}};
    AssinaturaDoDocumento a;
    a.contratante = "Maria {Souza}";
    a.ip = "200.1.2.3";
    a.celular = "71999990000";
    a.token = "<IP>123456";  // a value is never searched for the tags after it
    a.quando = format::ComposeDateTime(format::EncodeDate(2025, 3, 5), format::EncodeTime(14, 30, 5, 0));
    a.titulo = p.chave + ".pdf";
    a.rtfDoNumero = temp / (p.chave + ".rtf");
    p.assinatura = a;
    const fs::path pdf = mesclarDocumento(conexao, p).at(0);

    const std::string info = saida("pdfinfo '" + pdf.string() + "'");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))"))) << info;
    const int paginas = std::stoi(m[1]);
    EXPECT_EQ(paginas, 2);
    const std::string ultima = saida("pdftotext -enc UTF-8 -f " + std::to_string(paginas) + " -l " +
                                     std::to_string(paginas) + " '" + pdf.string() + "' - | tr -s ' \\n' ' '");
    EXPECT_NE(ultima.find("Assinatura"), std::string::npos) << ultima;
    EXPECT_NE(ultima.find(p.chave + ".pdf"), std::string::npos) << ultima;
    EXPECT_NE(ultima.find("Documento de número #qde-" + md5Hex(readFile(a.rtfDoNumero))), std::string::npos) << ultima;
    EXPECT_NE(ultima.find("Maria {Souza} assinou como contratante em 05 de Março de 2025 às 14:30:05. "
                          "Pontos de autenticacao: IP: 200.1.2.3. Celular 71999990000 (via token <IP>123456)."),
              std::string::npos)
        << ultima;
    const std::string primeira = saida("pdftotext -enc UTF-8 -f 1 -l 1 '" + pdf.string() + "' -");
    EXPECT_NE(primeira.find("Contrato de Ana Conceição."), std::string::npos) << primeira;
    EXPECT_EQ(primeira.find("Assinatura"), std::string::npos);
    const std::string imagens = saida("pdfimages -list '" + pdf.string() + "' | tail -n +3");
    EXPECT_EQ(!imagens.empty(), c.imagem) << imagens;
    fs::remove(pdf);
  }
}

TEST_F(Mesclagem, TheGuardsHoldBeforeAnyFileIsTouched) {
  struct Case {
    std::string codigo, nome;
    bool recusa;  // Refusal (a bad code) or a missing template
  } cases[] = {
      {"5a1", "termo", true},     {"", "termo", true},          {"-1", "termo", true},
      {"501", "../termo", false}, {"501", "a\\b", false},        {"501", "a/b", false},
      {"501", "..", false},       {"501", std::string("a\0b", 3), false}, {"501", "a\nb", false},
  };
  writeFile(textos() / "termo.rtf", rtfDocument("", {"<NomeAluno>"}));
  for (const Case& c : cases) {
    PedidoDeMesclagem p = pedido("termo", "501");
    p.codigo = c.codigo;
    p.documento = c.nome;
    try {
      mesclarDocumento(conexao, p);
      ADD_FAILURE() << c.codigo << " " << c.nome;
    } catch (const Refusal& e) {
      EXPECT_TRUE(c.recusa) << e.what();
    } catch (const EMesclagem& e) {
      EXPECT_FALSE(c.recusa) << e.what();
      std::string legivel = c.nome;
      for (char& ch : legivel)
        if (static_cast<unsigned char>(ch) < 0x20) ch = '?';
      EXPECT_EQ(std::string(e.what()), legivel + ".rtf não encontrado!");
    }
  }
  EXPECT_TRUE(fs::directory_iterator(temp) == fs::directory_iterator());
}

TEST_F(Mesclagem, TwoMergesOfOneKeyAtOnceBothSucceed) {
  writeFile(textos() / "termo.rtf", rtfDocument("", {"Termo de <NomeAluno>."}));
  const PedidoDeMesclagem p = pedido("termo");
  std::string erros[2];
  std::thread t[2];
  for (int i = 0; i < 2; ++i)
    t[i] = std::thread([&, i] {
      try {
        db::Connection c{"Conexao"};
        c.params() = db.params();
        mesclarDocumento(c, p);
      } catch (const std::exception& e) {
        erros[i] = e.what();
      }
    });
  for (auto& th : t) th.join();
  EXPECT_EQ(erros[0], "");
  EXPECT_EQ(erros[1], "");
  EXPECT_NE(pdfText(temp / (p.chave + ".pdf")).find("Termo de Ana Conceição."), std::string::npos);
  std::size_t arquivos = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(temp)) ++arquivos;
  EXPECT_EQ(arquivos, 3u);  // no temporary file left
  office::shutdown();
  EXPECT_TRUE(office::statistics().processIds.empty());
  EXPECT_TRUE(processesMentioning(officeFolder->string()).empty());
}
