/*
 * Turns one student's payments of a year into a report and hands it over as Base64 or as a
 * published address. emitir drives the work: it reads the two numbers, creates a Declaracao, whose
 * constructor builds the layout with frpIR, and lets montar fill it before exporting. montar
 * copies the student rows into memory with their text, but leaves the instalments unread; the
 * handler bound to the student rows reopens that query for the row being printed. The Declaracao
 * and its queries must therefore stay alive until the export has finished.
 */
#include "shared/uDeclaracaoIR.h"

#include <memory>
#include <sstream>
#include <stdexcept>

#include "platform/format/Encoding.h"
#include "shared/Frame.h"
#include "shared/Relogio.h"
#include "shared/uCrypto.h"
#include "shared/uLog.h"
#include "shared/uPDF.h"
#include "shared/uUtil.h"

namespace apit8::declaracaoIR {

using namespace report;

// ---------------------------------------------------------------------------------------------
// Text

std::string textoDeclaracao(const DadosDoTexto& d) {
  const std::string terminacao = d.sexo == "M" ? "o" : "a";
  // The letter completes the " d" written below, so "o" gives "do" and "a" gives "da". Without a
  // value the blank leaves a bare "d" followed by two blanks.
  const std::string genero = d.genero ? *d.genero : " ";
  std::string t = "Declaro para os devidos fins, que " + d.contratoNome + ", CPF: " + d.contratoDoc +
                  ", responsável por " + d.descricao + ", alun" + terminacao + " desse estabelecimento de ensino" +
                  " d" + genero + " ";
  // The comma follows the last course too, so two courses read "A,B," before " matricula"; an
  // empty list adds nothing. The years below follow the same pattern.
  for (const DadosDoTexto::Curso& c : d.cursos) t += c.curso + ",";
  t += " matricula " + d.codigo + ", no(s) ano(s) letivo(s) de ";
  for (const DadosDoTexto::Curso& c : d.cursos) t += c.ano + ",";
  t += " efetuou o pagamento das seguintes parcelas:";
  // Counting code points rather than bytes keeps an accented letter from being split in its UTF-8
  // form. The end is what gets lost, so a very long course list pushes out the closing phrase
  // first.
  if (format::CodePointLength(t) > kMaxTexto) t = format::CodePointSubstr(t, 0, kMaxTexto);
  return t;
}

std::string rodape(const std::string& cidade, format::TDateTime dia) {
  const TUtil& u = TUtil::Util();
  // An empty city, which montar passes when the city query has no row, leaves the line beginning
  // with ", ".
  return cidade + ", " + std::to_string(u.Dia(dia)) + " de " + u.mesExtenso(u.Mes(dia)) + " de " +
         std::to_string(u.Ano(dia)) + ".";
}

// ---------------------------------------------------------------------------------------------
// Layout

namespace {

// Courier New where the system has it; fontconfig gives its metric twin Liberation Mono
// (fonts-liberation2) otherwise.
constexpr const char* kCourier = "Courier New, Liberation Mono";
// The field expressions of the layout and the bind call in montar both use this alias, so they
// must keep sharing it.
constexpr const char* kParcelas = "fdbDeclaracaoIR";
constexpr const char* kValor = "#,##0.00";  // "1.234,56"

Font fonte(double size = 10, FontStyle style = FontStyle::Regular) {
  return Font{.family = kCourier, .size = size, .style = style};
}

// The layout, the in-memory rows and the bind call take the student alias from here; a different
// spelling in one of them would leave the expressions without their data.
std::string aliasDosAlunos(Modelo m) { return m == Modelo::Portal ? "fdbAluno" : "fdbAlunoIR"; }

// The four columns of the instalment lines: due date, face value, payment date, amount paid.
constexpr Mm kColuna = 47.5;
// Columns start 47.5 mm apart and are 2 mm narrower than that, which leaves a gap between
// right-aligned values. The last one, index 3, runs from 142.5 to 188 mm and so fits the 190 mm
// between the margins.
Box coluna(int i, Mm top, Mm height) { return {i * kColuna, top, kColuna - 2, height}; }

// Field references are put together from the alias, so the same header serves both layouts. Tops
// are millimetres within the band: the statement starts at 37 and the column titles stand at 52.
Band cabecalhoDaEmpresa(const std::string& a, Mm largura, Modelo m) {
  Band b{.name = "GroupHeader1", .height = 60};
  if (m == Modelo::Portal) b.pageBreak = PageBreak::Before;
  b.objects = {
      Text{.name = "memEmpresa",
           .box = {0, 0, largura, 6},
           .text = "[" + a + ".EMPRESA]",
           .font = fonte(12, FontStyle::Bold),
           .align = HAlign::Center},
      Text{.name = "memEndereco",
           .box = {0, 7, largura, 18},
           .text = "[" + a + ".ENDERECO], [" + a + ".BAIRRO]\nCNPJ: [" + a + ".CNPJ]\n[" + a + ".MUNICIPIO] - [" + a +
                   ".UF]\nCEP: [" + a + ".CEP]",
           .font = fonte(),
           .align = HAlign::Center},
      Text{.name = "memTitulo",
           .box = {0, 29, largura, 6},
           .text = "DECLARAÇÃO",
           .font = fonte(10, FontStyle::Bold),
           .align = HAlign::Center},
      Text{.name = "memDeclaracao",
           .box = {0, 37, largura, 10},
           .text = "[" + a + ".DECLARACAO]",
           .font = fonte(),
           .align = HAlign::Justify,
           .expressions = Expressions::On,
           .stretch = Stretch::ToFit},
  };
  // The position in this list is the column index, so the order must match the indexes that
  // parcelas() gives its values.
  const char* titulos[] = {"VENCIMENTO", "VALOR PARCELA", "PAGO EM", "VALOR PAGO"};
  for (int i = 0; i < 4; ++i)
    b.objects.push_back(Text{.name = std::string("memTitulo") + std::to_string(i + 1),
                             .box = coluna(i, 52, 5),
                             .text = titulos[i],
                             .font = fonte(10, FontStyle::Underline),
                             .align = HAlign::Right,
                             .wrap = Wrap::None});
  return b;
}

// Builds the instalment lines and their total as one data band, which frpIR nests in a subreport
// under the student row.
DataBand parcelas() {
  const std::string p = kParcelas;
  // The optional top exists for the total, which sits lower in its band than the values do in
  // theirs.
  auto valor = [&](const char* nome, int i, const std::string& expr, Mm top = 0) {
    return Text{.name = nome,
                .box = coluna(i, top, 5),
                .text = expr,
                .font = fonte(),
                .align = HAlign::Right,
                .wrap = Wrap::None,
                .format = {DisplayFormat::Kind::Number, kValor}};
  };
  auto data = [&](const char* nome, int i, const std::string& expr) {
    return Text{.name = nome,
                .box = coluna(i, 0, 5),
                .text = expr,
                .font = fonte(),
                .align = HAlign::Right,
                .wrap = Wrap::None,
                .format = {DisplayFormat::Kind::DateTime, "dd/mm/yyyy"}};
  };
  DataBand d{.name = "DetailData1", .dataSet = p};
  d.band =
      Band{.height = 5,
           .objects = {data("memDTVENCIMENTO", 0, "[" + p + ".DTVENCIMENTO]"),
                       valor("memVALTITULO", 1, "[" + p + ".VALTITULO]"), data("memDTBAIXA", 2, "[" + p + ".DTBAIXA]"),
                       valor("memVALPAGO", 3, "[" + p + ".VALPAGO]")}};
  // The rule and the total reuse column 3, so the sum stands right under the amounts paid that it
  // adds up. The rule is at 1 mm and the total starts at 1.5 mm, just below it.
  Band soma{.name = "Footer1", .height = 7};
  soma.objects = {Line{.name = "linSoma", .left = 3 * kColuna, .top = 1, .width = kColuna - 2},
                  valor("memSoma", 3, "[SUM(" + p + ".VALPAGO)]", 1.5)};
  d.footer = std::move(soma);
  // A student row may have no instalment paid in the year; this asks for the band to print even
  // then.
  d.printIfEmpty = true;
  return d;
}

}  // namespace

Report frpIR(Modelo m) {
  const std::string a = aliasDosAlunos(m);
  Report r{.name = "frpIR", .page = {}};  // A4 portrait, 10 mm margins
  // Width between the margins: 210 - 10 - 10 = 190 mm. It centres the 50 mm logo below at (190 -
  // 50) / 2 = 70 mm from the left margin.
  const Mm largura = r.page.width - r.page.left - r.page.right;

  Band topo{.name = "PageHeader1", .height = 28};
  topo.objects.push_back(Picture{.name = "imgLogo", .box = {(largura - 50) / 2, 0, 50, 22}, .field = a + ".LOGO"});
  if (m == Modelo::Escola)
    topo.objects.push_back(Text{.name = "memLinha", .box = {0, 23, largura, 4}, .text = "", .font = fonte()});
  r.pageHeader = std::move(topo);

  DataBand alunos{.name = "MasterData1", .dataSet = a};
  alunos.band =
      Band{.name = "MasterData1",
           .height = 6,
           .objects = {SubReport{
               .name = "srParcelas", .box = {0, 0, largura, 6}, .mode = SubReport::Mode::Flow, .data = {parcelas()}}}};
  // The header of this group has no height and no objects; it is there to carry the page break
  // when CODIGO changes.
  if (m == Modelo::Portal)
    alunos.groups.push_back(
        Group{.name = "GroupHeaderAluno",
              .condition = a + ".CODIGO",
              .header = Band{.name = "GroupHeaderAluno", .height = 0, .pageBreak = PageBreak::Before}});
  Band fim{.name = "GroupFooter1", .height = 14};
  // montar finds this memo by its name, so renaming it here means renaming it there. With
  // expressions off, the city and date are printed as plain text.
  fim.objects.push_back(Text{.name = "MedtRodape",
                             .box = {0, 3, largura, 5},
                             .text = "",
                             .font = fonte(),
                             .align = HAlign::Right,
                             .expressions = Expressions::Off});
  if (m == Modelo::Portal)
    fim.objects.push_back(Text{.name = "MedtTextoAuxiliar",
                               .box = {0, 9, largura, 4},
                               .text = "",
                               .font = fonte(),
                               .align = HAlign::Justify,
                               .expressions = Expressions::Off,
                               .stretch = Stretch::ToFit});
  // Groups follow the order in which the student query delivers its rows, since montar copies them
  // without sorting.
  alunos.groups.push_back(Group{.name = "GroupHeader1",
                                .condition = a + ".IDEMPRESAESCOLA",
                                .header = cabecalhoDaEmpresa(a, largura, m),
                                .footer = std::move(fim),
                                .keepTogether = true,
                                .reprintHeader = true});
  r.data.push_back(std::move(alunos));
  return r;
}

// ---------------------------------------------------------------------------------------------
// The statement

Declaracao::Declaracao(Consultas consultas, Modelo modelo)
    : c_(consultas), modelo_(modelo), alunos_(aliasDosAlunos(modelo)), relatorio_(frpIR(modelo)) {}

// Runs as the row handler bound in montar. The row comes from the in-memory copy, which has the
// query's columns under the same names, so CODIGO, IDEMPRESAESCOLA and ANOBAIXA must be among the
// columns the student query selects. Closing first discards the instalments of the previous row.
void Declaracao::abrirParcelas(db::DataSet& linha) {
  db::Query& q = c_.parcelas;
  q.close();
  q.params().clearValues();
  q.paramByName("codigo").setInteger(linha.fieldByName("CODIGO").asLargeInt());
  q.paramByName("idEmpresaescola").setInteger(linha.fieldByName("IDEMPRESAESCOLA").asLargeInt());
  q.paramByName("anoBaixa").setInteger(linha.fieldByName("ANOBAIXA").asLargeInt());
  q.open();
}

// Reads the student query's current row and runs the course query for it. An exception from either
// ends in an empty text, so montar still appends the row and goes on with the next.
std::string Declaracao::textoDaLinha(db::DataSet& l) {
  try {
    DadosDoTexto d;
    d.sexo = l.fieldByName("SEXO").asString();
    // GENERO is optional in the student query: a missing column leaves the value unset, and
    // textoDeclaracao then writes a blank.
    if (db::Field* g = l.findField("GENERO")) d.genero = g->asString();
    d.contratoNome = l.fieldByName("CONTRATONOME").asString();
    d.contratoDoc = l.fieldByName("CONTRATODOC").asString();
    d.descricao = l.fieldByName("DESCRICAO").asString();
    d.codigo = l.fieldByName("CODIGO").asString();
    db::Query& t = c_.texto;
    t.close();
    // The company comes from the row, so a student with rows in two companies gets the courses of
    // each in its own text.
    t.open({{"matricula", l.fieldByName("CODIGO").asLargeInt()},
            {"ano", l.fieldByName("ANOBAIXA").asLargeInt()},
            {"idEmpresaEscola", l.fieldByName("IDEMPRESAESCOLA").asLargeInt()}});
    for (t.first(); !t.eof(); t.next())
      d.cursos.push_back({t.fieldByName("CURSO").asString(), t.fieldByName("ANO").asString()});
    // An exception above skips this close; the close before the next open makes up for it.
    t.close();
    return textoDeclaracao(d);
  } catch (const std::exception& e) {
    // The row prints without its text; the reason stays in the log.
    TLog::Log().Add("updatedeclaracaoIR textoDeclaracao [" + std::string(e.what()) + "]", true);
    return {};
  }
}

report::Report& Declaracao::montar(std::int64_t codigo, std::int64_t ano, format::TDateTime hoje) {
  db::Query& q = c_.aluno;
  q.close();
  // The one year received fills both Ano and AnoBaixa.
  q.open({{"codigo", static_cast<long long>(codigo)},
          {"cboCntRes", 0},
          {"Ano", static_cast<long long>(ano)},
          {"AnoBaixa", static_cast<long long>(ano)}});

  // The student rows with their calculated text.
  alunos_ = db::MemDataSet(aliasDosAlunos(modelo_));
  // Columns are added in the query's order, so index i means the same field on both sides. The
  // calculated column comes last: with 12 query fields, 0 to 11 are copies and DECLARACAO is 12.
  for (std::size_t i = 0; i < q.fieldCount(); ++i)
    alunos_.addColumn({q.field(i).name(), q.field(i).type(), q.field(i).scale()});
  alunos_.addColumn({"DECLARACAO", db::FieldType::VarChar});
  const std::size_t declaracao = q.fieldCount();
  for (q.first(); !q.eof(); q.next()) {
    // This opens another query while the student query stands on its row, so the two must be
    // separate query objects.
    const std::string texto = textoDaLinha(q);
    alunos_.append();
    for (std::size_t i = 0; i < q.fieldCount(); ++i) alunos_.field(i) = q.field(i);
    alunos_.field(declaracao).setString(texto);
  }
  alunos_.open();

  // The school's city, from the first company record.
  db::Query& cidade = c_.cidade;
  cidade.close();
  cidade.open();
  // The name is copied out before the query is closed, and no company row gives an empty city
  // instead of an error.
  const std::string nome = cidade.eof() ? std::string() : format::Trim(cidade.fieldByName("CIDADE").asString());
  cidade.close();
  relatorio_.get<Text>("MedtRodape").text = rodape(nome, hoje);

  // The handler captures this object and runs during the export, after montar has returned.
  relatorio_.bind(aliasDosAlunos(modelo_), alunos_, [this](db::DataSet& linha) { abrirParcelas(linha); });
  relatorio_.bind(kParcelas, c_.parcelas);
  return relatorio_;
}

// ---------------------------------------------------------------------------------------------
// Export and the operation

std::string pdfEmBase64(report::Report& relatorio) {
  std::unique_ptr<std::stringstream> pdf = TPDF::PDF().getStream(relatorio);
  // A missing stream and an empty one both count as failure. Reading str() does not move the
  // stream's read position, so the conversion below still starts at the first byte.
  if (!pdf || pdf->str().empty())
    throw std::runtime_error("Não foi possível gerar o PDF da declaração; o motivo está no log do serviço.");
  return TCrypto::Crypto().ConvertToBase64(*pdf);
}

std::string pdfPublicado(report::Report& relatorio) {
  std::string endereco = TPDF::PDF().saveFile(relatorio, false);
  if (endereco.empty())
    throw std::runtime_error("Não foi possível publicar o PDF da declaração; o motivo está no log do serviço.");
  return endereco;
}

json::Value emitir(Consultas consultas, Modelo modelo, Entrega entrega, const json::Value& corpo) {
  try {
    const std::string codigo = frame::Module::chave(corpo, "codigo");
    const std::string ano = frame::Module::chave(corpo, "ano");
    // Both numbers are converted before the statement is created, so a malformed one stops the
    // request before any query runs.
    const std::int64_t nCodigo = frame::inteiroDoCorpo("codigo", codigo);
    const std::int64_t nAno = frame::inteiroDoCorpo("ano", ano);
    Declaracao declaracao(consultas, modelo);
    // The report belongs to the local object above, so the export has to happen before this block
    // ends.
    report::Report& r = declaracao.montar(nCodigo, nAno, relogio::hoje());
    json::Value resposta = json::Value::object();
    resposta.add("codigo", codigo);
    resposta.add("dados", entrega == Entrega::Base64 ? pdfEmBase64(r) : pdfPublicado(r));
    return resposta;
  } catch (const std::exception& e) {
    TLog::Log().Add("updatedeclaracaoIR [" + std::string(e.what()) + "]", true);
    // A bare throw passes on the original exception with its type, so callers can still tell a bad
    // request from a database failure.
    throw;
  }
}

}  // namespace apit8::declaracaoIR
