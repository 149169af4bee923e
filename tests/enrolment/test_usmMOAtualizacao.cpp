// Registration data updates through apit8-host: the student's, the contracting party's and the
// parents' updates on the school fixture database, with the city service as an HTTPS fake of the
// tests' CA and the notice mail through the loopback SMTP sink.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MOServicosFalsos.h"
#include "MOTestSupport.h"
#include "platform/format/Encoding.h"
#include "platform/json/Json.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::mo;

namespace {

using Chaves = std::vector<std::pair<std::string, std::string>>;

// A body of keys and texts: `com` replaces a key's value or appends it, `sem` leaves it out.
struct Corpo {
  // A vector and not a map, so the keys are added to the JSON object in the order written here and
  // a test can rely on where an appended key lands.
  Chaves chaves;
  // Works on a copy, so the shared bodies kAluno and kContratante stay as they are for the next
  // test and calls can be chained. In kAluno.com("CODIGO", "201").com("CODIGO", "7") the second
  // call overwrites the first, and CODIGO keeps its place at the front.
  Corpo com(const std::string& chave, const std::string& valor) const {
    Corpo c = *this;
    for (auto& [k, v] : c.chaves)
      if (k == chave) {
        // Returns at the first match. A key listed twice would keep its second value, so bodies
        // are built with each key once.
        v = valor;
        return c;
      }
    c.chaves.emplace_back(chave, valor);
    return c;
  }
  // A key left out is another input than a key with an empty text: the first is refused with 400,
  // the second stands for a null column. An unknown key gives back an equal body.
  Corpo sem(const std::string& chave) const {
    Corpo c;
    for (const auto& kv : chaves)
      if (kv.first != chave) c.chaves.push_back(kv);
    return c;
  }
  // The values are added as texts, codes and numbers included, so CODIGO travels as the string
  // "101".
  json::Value objeto() const {
    json::Value o = json::Value::object();
    for (const auto& [k, v] : chaves) o.add(k, v);
    return o;
  }
  std::string texto() const { return json::writePlain(objeto()); }
};

// The stored values of the students of these tests, and a body that repeats them.
const Corpo kAluno{{{"CODIGO", "101"},
                    {"ENDERECO", "RUA VELHA"},
                    {"COMPLEMENTO", "APTO 1"},
                    {"NUMERO", "10"},
                    {"CEP", "40000000"},
                    {"BAIRRO", "CENTRO"},
                    {"MUNICIPIO", "SALVADOR"},
                    {"TELEFONER", "7133330000"},
                    {"CELULAR", "71999990000"},
                    {"DOCUMENTO", "12345678901"},
                    {"RG", "1234567"}}};

// Repeats what contratante() stores, so a test that changes one key expects one line in the
// notice. CELULAR2 and EMAIL2 are empty here while their columns are null, and the two must
// compare as equal for that to hold. DTNASC and RGRES are left out because their presence switches
// on further writes; tests append them when they want those.
const Corpo kContratante{{{"CODIGO", "101"},
                          {"ENDERECO", "RUA DA MAE"},
                          {"COMPLEMENTO", "CASA"},
                          {"NUMERO", "20"},
                          {"CEP", "40000001"},
                          {"BAIRRO", "CENTRO"},
                          {"MUNICIPIO", "SALVADOR"},
                          {"TELEFONER", "7133331111"},
                          {"CELULAR1", "71988880000"},
                          {"CELULAR2", ""},
                          {"EMAIL", "MARIA@FAMILIA.EXAMPLE"},
                          {"EMAIL2", ""},
                          {"RG", "7654321"}}};

// The separator inside the notices; the expected texts spell it out, so a change to a bare line
// feed would fail them.
const std::string kCrLf = "\r\n";

// A school with the city SALVADOR (code 100) and its district CENTRO (100), the city
// FEIRA DE SANTANA (200) with its own CENTRO (200), and the fakes.
class Atualizacao : public ::testing::Test {
 protected:
  enum class Correio { Escutando, Fechado };  // Fechado: the SMTP port refuses every connection
  // `maisDeploy` is added to deploy.ini, `opcoesDoHost` to the host's options.
  explicit Atualizacao(test::ServerCertificate certificado = test::ServerCertificate::Trusted,
                       Correio correio = Correio::Escutando, const std::string& maisDeploy = {},
                       std::vector<std::string> opcoesDoHost = {})
      : servicos(certificado),
        escola({.deployExtra = deploy(correio) + maisDeploy, .opcoesDoHost = std::move(opcoesDoHost)}) {
    // Two cities, each with a district of the same name CENTRO but another code: a lookup of the
    // district by name alone could answer 100 where 200 is due, and the tests would see it.
    escola.exec("insert into municipio (codigo, descricao, codmunicipalibge, uf) values (100, 'SALVADOR', '2927408', 'BA')");
    escola.exec("insert into municipio (codigo, descricao, codmunicipalibge, uf) values (200, 'FEIRA DE SANTANA', '2910800', 'BA')");
    escola.exec("insert into bairro (codigo, descricao, id_municipio) values (100, 'CENTRO', 100)");
    escola.exec("insert into bairro (codigo, descricao, id_municipio) values (200, 'CENTRO', 200)");
    // The fake answers with the values already stored for city 100, apart from the letter case. An
    // update that names SALVADOR therefore has no reason to write the city's row.
    servicos.municipio("Salvador", "2927408", "BA");
  }

  // A student whose stored values are those of kAluno.
  void aluno(int codigo) {
    // The row is created first and then brought to the values of kAluno. The document number is
    // stored in two columns, so 12345678901 becomes cnpf 123456789 and cnpfdv 01. docres and rgres
    // get the marker ANTIGO, which shows afterwards whether an update touched the responsible
    // party.
    escola.aluno({.codigo = codigo});
    escola.exec("update aluno set endereco = 'RUA VELHA', complemento = 'APTO 1', numero = '10', cep = '40000000',\n"
                "  bairro = 100, municipio = 100, telefoner = '7133330000', celular = '71999990000',\n"
                "  cnpf = '123456789', cnpfdv = '01', rg = '1234567', docres = 'ANTIGO', rgres = 'ANTIGO'\n"
                "where codigo = " + std::to_string(codigo));
  }
  // A person whose stored values are those of kContratante, as the contracting party of `ano`.
  void contratante(int id, const std::string& ano, const std::string& dtnasc = "1980-01-02") {
    // The student is not passed, so the support struct's default applies; the tests that use this
    // helper work with student 101. celular2 and email2 are set to null to stand against the empty
    // texts of kContratante.
    escola.contratante({.id = id, .ano = ano});
    escola.exec("update pessoa set endereco = 'RUA DA MAE', complemento = 'CASA', numero = '20', cep = '40000001',\n"
                "  id_bairro = 100, telefoner = '7133331111', celular1 = '71988880000', celular2 = null,\n"
                "  email = 'MARIA@FAMILIA.EXAMPLE', email2 = null, rg = '7654321', dtnasc = '" + dtnasc + "'\n"
                "where id = " + std::to_string(id));
  }
  // Plants a notice that is already pending, under the tag and student code that avisoDe reads
  // back. The text goes between single quotes as it is, so it must not contain one.
  void aviso(int codigo, const std::string& obs) {
    escola.exec("insert into log (operador, matricula, obs, tag) values (-1, " + std::to_string(codigo) + ", '" + obs +
                "', '999999')");
  }
  // A null text comes back as '<NULL>', which tells a notice that was emptied after mailing from
  // one that was not written: for the latter the tests expect an empty string.
  std::string avisoDe(int codigo) {
    return escola.scalar("select coalesce(obs, '<NULL>') from log where tag = '999999' and matricula = " +
                         std::to_string(codigo));
  }
  // The three parts are pasted into the statement, so an expression may join columns with ||. One
  // null column makes the whole joined text null and the result '<NULL>'; an expression that has
  // to show the other parts needs its own coalesce around the nullable column.
  std::string valor(const std::string& expressao, const std::string& tabela, const std::string& onde) {
    return escola.scalar("select coalesce(" + expressao + ", '<NULL>') from " + tabela + " where " + onde);
  }

  // Runs while the member escola is being initialised, so it may use just the members declared
  // before it, servicos and fechada.
  std::string deploy(Correio correio) const {
    std::string texto = servicos.deploy();
    if (correio == Correio::Fechado) {
      // Swaps the port of the SMTP sink for the closed one in the text the fakes produced. If that
      // text held no such entry, find would give npos and replace would throw std::out_of_range,
      // so the fixture fails loudly and does not run against the working sink.
      const std::string porta = "Port=" + std::to_string(servicos.smtp.port());
      texto.replace(texto.find(porta), porta.size(), "Port=" + std::to_string(fechada.port()));
    }
    return texto;
  }

  // The order of these three members matters. They are initialised as declared, and escola's
  // deploy text is built from the ports of the other two; they are destroyed in reverse, so the
  // school goes before the services it calls.
  ServicosFalsos servicos;
  test::ClosedPort fechada;
  EscolaMO escola;
};

// Only the certificate differs: the city service presents one that the host has no reason to
// accept, so the call ends before a request is exchanged.
class AtualizacaoComCidadeEstranha : public Atualizacao {
 protected:
  AtualizacaoComCidadeEstranha() : Atualizacao(test::ServerCertificate::Untrusted) {}
};

// The city service works as usual and the mail cannot be delivered, which separates a failed
// notice mail from a failed update.
class AtualizacaoSemCorreio : public Atualizacao {
 protected:
  AtualizacaoSemCorreio() : Atualizacao(test::ServerCertificate::Trusted, Correio::Fechado) {}
};

}  // namespace

TEST_F(Atualizacao, StudentValuesAreFilledAndComparedByTheRules) {
  // One row per rule. What the column holds and what the notice says are checked apart because
  // they may differ.
  struct Caso {
    const char* chave;
    const char* enviado;
    const char* coluna;    // what the column holds after the update
    const char* guardado;
    const char* linha;     // the notice's line, "" for none
  };
  // The rows fix these rules: outer blanks and letter case do not count as a change, though the
  // text is still stored upper-cased with its blanks; "null" in any case and a text of blanks both
  // become a null column; an RG of 18 digits is cut to 15 in the column but shown whole in the
  // notice; markup is stored as typed and escaped in the notice; an equal value leaves no line.
  const Caso casos[] = {
      {"ENDERECO", "Rua Nova 5", "endereco", "RUA NOVA 5", "ENDEREÇO: RUA NOVA 5"},
      {"ENDERECO", "  rua velha  ", "endereco", "  RUA VELHA  ", ""},
      {"COMPLEMENTO", "null", "complemento", "<NULL>", "COMPLEMENTO: "},
      {"COMPLEMENTO", "NuLl", "complemento", "<NULL>", "COMPLEMENTO: "},
      {"COMPLEMENTO", "   ", "complemento", "<NULL>", "COMPLEMENTO: "},
      {"DOCUMENTO", "98765432100", "cnpf || '/' || cnpfdv", "987654321/00", "CPF: 98765432100"},
      {"RG", "123456789012345678", "rg", "123456789012345", "RG: 123456789012345678"},
      {"TELEFONER", "<b>&x", "telefoner", "<B>&X", "TELEFONE RESIDÊNCIAL: &lt;B&gt;&amp;X"},
      {"CELULAR", "71999990000", "celular", "71999990000", ""},
  };
  // Each row of the table gets a student of its own, from 201 on, so a notice left by one row
  // cannot be read as the result of the next.
  int codigo = 200;
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.chave) + " = \"" + c.enviado + "\"");
    aluno(++codigo);
    const HttpResult r =
        escola.post("AtualizaAluno", kAluno.com("CODIGO", std::to_string(codigo)).com(c.chave, c.enviado).texto());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"([{"Message":"Ok"}])");
    EXPECT_EQ(valor(c.coluna, "aluno", "codigo = " + std::to_string(codigo)), c.guardado);
    // With no changed field the heading is not written either, so the expected text is wholly
    // empty. With one it is heading, line and break, each ended by CR LF.
    const std::string esperado =
        *c.linha ? "<h3>DADOS DO ALUNO</h3><hr/>" + kCrLf + c.linha + kCrLf + "<br/>" + kCrLf : std::string();
    EXPECT_EQ(avisoDe(codigo), esperado);
  }
}

TEST_F(Atualizacao, StudentNoticeGoesBeforeTheEarlierText) {
  aluno(101);
  aviso(101, "<p>anterior</p>");
  // The two changed keys are far apart in the body, and their lines follow the order of the keys.
  // The student's block is placed in front of the pending text, while the contracting party's and
  // the parents' blocks are appended behind it.
  const HttpResult r = escola.post("AtualizaAluno", kAluno.com("ENDERECO", "Rua Nova").com("NUMERO", "11").texto());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(avisoDe(101), "<h3>DADOS DO ALUNO</h3><hr/>\r\nENDEREÇO: RUA NOVA\r\n<br/>\r\nNÚMERO: 11\r\n<br/>\r\n"
                          "<p>anterior</p>");
  // The city service was asked for the student's city.
  ASSERT_EQ(servicos.cidades.requests(kMunicipioPath).size(), 1u);
  EXPECT_EQ(servicos.cidades.requests(kMunicipioPath)[0].target, std::string(kMunicipioPath) + "?descricao=SALVADOR");
}

TEST_F(Atualizacao, ANewCityIsCreatedFromTheServiceWithItsNewDistrict) {
  aluno(101);
  // The answer has to be in place before the update is posted, since the host asks the service
  // during that call.
  servicos.municipio("Lauro de Freitas", "2919207", "BA");
  const HttpResult r =
      escola.post("AtualizaAluno", kAluno.com("MUNICIPIO", " lauro de freitas ").com("BAIRRO", "Centro").texto());
  ASSERT_EQ(r.status, 200) << r.body;
  // The new city's code is given by the application and not known beforehand, so it is read from
  // the student's row and then used to look the city up.
  const std::string cidade = valor("municipio", "aluno", "codigo = 101");
  EXPECT_EQ(valor("descricao || '/' || codmunicipalibge || '/' || uf", "municipio", "codigo = " + cidade),
            "LAURO DE FREITAS/2919207/BA");
  // CENTRO exists in two other cities: a third one is filed under the new city.
  const std::string bairro = valor("bairro", "aluno", "codigo = 101");
  EXPECT_NE(bairro, "100");
  EXPECT_NE(bairro, "200");
  EXPECT_EQ(valor("descricao || '/' || id_municipio", "bairro", "codigo = " + bairro), "CENTRO/" + cidade);
  // Both the district and the city field need the city, yet one request is expected for the two.
  // The name goes out trimmed and upper-cased: " lauro de freitas " is asked as
  // LAURO%20DE%20FREITAS.
  EXPECT_EQ(servicos.cidades.requests(kMunicipioPath).size(), 1u);
  EXPECT_EQ(servicos.cidades.requests(kMunicipioPath)[0].target,
            std::string(kMunicipioPath) + "?descricao=LAURO%20DE%20FREITAS");
  EXPECT_NE(avisoDe(101).find("MUNICIPIO: LAURO DE FREITAS\r\n"), std::string::npos) << avisoDe(101);

  // The district of a known city is found within that city.
  servicos.municipio("Feira de Santana", "2910800", "BA");
  // The body still says CENTRO, which is on file under 100 and 200. Code 200 is right because the
  // district has to belong to the city posted with it.
  const HttpResult feira = escola.post("AtualizaAluno", kAluno.com("MUNICIPIO", "FEIRA DE SANTANA").texto());
  ASSERT_EQ(feira.status, 200) << feira.body;
  EXPECT_EQ(valor("bairro", "aluno", "codigo = 101"), "200");
  EXPECT_EQ(valor("municipio", "aluno", "codigo = 101"), "200");
}

TEST_F(Atualizacao, ACityTheServiceDoesNotKnowIsRefused) {
  aluno(101);
  // An empty body is how the fake says that it knows no such city. It is an answer and not a
  // failure, so the refusal names the city and does not report the service as failing.
  servicos.cidades.script(kMunicipioPath, test::FakeAnswer{.body = ""});
  const HttpResult r = escola.post("AtualizaAluno", kAluno.com("MUNICIPIO", "Atlantida").texto());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(json::parse(r.body).find("message")->asText(), "O município ATLANTIDA é não existe!");
  // The student keeps city 100: the refusal leaves the row as it was.
  EXPECT_EQ(valor("municipio", "aluno", "codigo = 101"), "100");
  // The district's city is resolved first, so the log names the district's parameter.
  EXPECT_NE(escola.logText().find("updateAtualizaAluno [BAIRRO]: O município ATLANTIDA é não existe!"),
            std::string::npos)
      << escola.logText();
}

TEST_F(Atualizacao, AMissingKeyIsRefusedAndTheLogNamesTheParameter) {
  aluno(101);
  const HttpResult r = escola.post("AtualizaAluno", kAluno.sem("CELULAR").texto());
  EXPECT_EQ(r.status, 400);
  // The caller's message is taken from the answer and then searched in the log, so both must carry
  // the same words; the log adds the operation and the parameter in front.
  const std::string mensagem = json::parse(r.body).find("message")->asText();
  EXPECT_NE(mensagem.find("CELULAR"), std::string::npos) << mensagem;
  EXPECT_NE(escola.logText().find("updateAtualizaAluno [CELULAR]: " + mensagem), std::string::npos) << escola.logText();

  // EMAIL2 is empty in the usual body and still has to be present. No contracting party has been
  // filed for the student in this test, so the refusal comes from the body alone.
  const HttpResult contratante = escola.post("AtualizaContratante", kContratante.sem("EMAIL2").texto());
  EXPECT_EQ(contratante.status, 400);
  EXPECT_NE(escola.logText().find("updateAtualizaContratante: field(EMAIL2)Chave"), std::string::npos)
      << escola.logText();
}

TEST_F(Atualizacao, EveryContractingPartyOfTheLatestYearIsUpdated) {
  // The year is computed and not written out, so the test holds in whichever year it runs.
  const std::string ano = anoRematricula(), anterior = std::to_string(std::stoi(ano) - 1);
  aluno(101);
  contratante(501, ano);
  contratante(502, ano);
  contratante(499, anterior);
  aviso(101, "<p>anterior</p>");
  // Day and month of the birth date are both below 13, so reading them in the wrong order would
  // give a valid but different date, 5 March, and the checks below would catch it.
  HttpResult r = escola.post(
      "AtualizaContratante", kContratante.com("EMAIL", "nova@familia.example").com("DTNASC", "2010-05-03").texto());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"([{"Message":"Ok"}])");
  for (const char* id : {"501", "502"}) {
    EXPECT_EQ(valor("email", "pessoa", std::string("id = ") + id), "NOVA@FAMILIA.EXAMPLE");
    EXPECT_EQ(valor("dtnasc", "pessoa", std::string("id = ") + id), "2010-05-03");  // 3 May 2010
  }
  EXPECT_EQ(valor("email", "pessoa", "id = 499"), "MARIA@FAMILIA.EXAMPLE");
  // Two people were updated, but the block appears once with one line per changed field. The date
  // is sent as 2010-05-03 and shown as 03/05/2010. This block ends without a final CR LF, unlike
  // the student's.
  EXPECT_EQ(avisoDe(101), "<p>anterior</p><h3>DADOS DO CONTRATANTE</h3><hr/>\r\nE-MAIL: NOVA@FAMILIA.EXAMPLE\r\n"
                          "<br/>\r\nDATA DE NASCIMENTO: 03/05/2010\r\n<br/>");
  // Without RGRES the responsible party stays; school 1 sends no mail.
  EXPECT_EQ(valor("docres", "aluno", "codigo = 101"), "ANTIGO");
  EXPECT_TRUE(servicos.smtp.mails().empty());

  // Without DTNASC the birth date stays; with RGRES the responsible party is written.
  r = escola.post("AtualizaContratante", kContratante.com("RGRES", "55")
                                             .com("DOCRES", "11122233344")
                                             .com("COBCEP", "44000000")
                                             .com("COBENDERECO", "rua de cobranca")
                                             .com("COBNUMERO", "1")
                                             .com("COBMUNICIPIO", "Salvador")
                                             .com("COBBAIRRO", "Centro")
                                             .com("EMAILRES", "res@familia.example")
                                             .com("TELRES", "null")
                                             .texto());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(valor("dtnasc", "pessoa", "id = 501"), "2010-05-03");
  // The billing city and district are sent by name and stored by code, 100 for both. telres was
  // sent as "null", and the inner coalesce keeps that null from hiding the other columns.
  EXPECT_EQ(valor("docres || '/' || rgres || '/' || cobendereco || '/' || cobmunicipio || '/' || cobbairro || '/' || "
                  "emailres || '/' || coalesce(telres, 'NULO')",
                  "aluno", "codigo = 101"),
            "11122233344/55/RUA DE COBRANCA/100/100/RES@FAMILIA.EXAMPLE/NULO");
}

TEST_F(Atualizacao, AtSchool14TheNoticeIsMailedEscapedAndEmptied) {
  // The school's code in config decides whether the notice is mailed. The tests expect no mail at
  // the fixture's own school 1, a delivered one at 14, and an attempted one at 21.
  escola.exec("update config set codigo = 14");
  aluno(101);
  contratante(501, anoRematricula());
  const HttpResult r = escola.post("AtualizaContratante", kContratante.com("COMPLEMENTO", "casa <2> & fundos").texto());
  ASSERT_EQ(r.status, 200) << r.body;
  const std::vector<test::ReceivedMail> mails = servicos.smtp.mails();
  // An ASSERT, because the lines below index the first mail and would read past the end of an
  // empty list.
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(mails[0].overTls);
  EXPECT_EQ(mails[0].recipients, (std::vector<std::string>{"suporte@operador.example", "secretaria@escola14.example",
                                                           "financeiro@escola14.example"}));
  const test::MimePart mensagem = test::parseMime(mails[0].data);
  EXPECT_EQ(mensagem.header("subject"), "ATUALIZACAO DO CADASTRO DE 101-ANA CLARA SOUZA");
  std::string html;
  // The mail may consist of several parts, so its leaves are walked for the HTML one. If there is
  // none, html stays empty and the first search below fails.
  for (const test::MimePart* p : mensagem.leaves())
    if (p->contentType == "text/html") html = p->body;
  EXPECT_NE(html.find("<font face=\"courier new\">"), std::string::npos) << html;
  EXPECT_NE(html.find("COMPLEMENTO: CASA &lt;2&gt; &amp; FUNDOS"), std::string::npos) << html;
  EXPECT_EQ(html.find("<2>"), std::string::npos) << html;
  // Once the mail is out the pending text is set to null, so the next update does not send the
  // same changes again. The row itself stays.
  EXPECT_EQ(avisoDe(101), "<NULL>");
}

TEST_F(Atualizacao, ParentsAppendTheirFragmentsAfterTheEarlierNotice) {
  aluno(101);
  // contratante() files a person together with the link to the student. The link is removed again,
  // so these three exist as people but are not contracting parties.
  for (int id : {601, 602, 603}) {
    contratante(id, anoRematricula());
    escola.exec("delete from alunocontratante where id_pessoa = " + std::to_string(id));
  }
  aviso(101, "<p>anterior</p>");
  // Builds the shorter body of this operation, which has neither the home phone nor the RG. CODIGO
  // is not part of it and is appended just for the third person.
  auto pessoa = [](const std::string& id, const std::string& email, const std::string& bairro) {
    return Corpo{{{"ID", id},
                  {"ENDERECO", "RUA DA MAE"},
                  {"COMPLEMENTO", "CASA"},
                  {"NUMERO", "20"},
                  {"CEP", "40000001"},
                  {"BAIRRO", bairro},
                  {"MUNICIPIO", "SALVADOR"},
                  {"CELULAR1", "71988880000"},
                  {"EMAIL", email}}};
  };
  // The position in the list decides the heading in the notice: the first is filed as the mother,
  // the second as the father, the third as the pedagogical guardian. Swapping two entries would
  // change the expected text.
  json::Value lista = json::Value::array();
  lista.push(pessoa("601", "mae@familia.example", "CENTRO").objeto());
  // The e-mail equals the stored one and the district is a blank, so this person's block has the
  // single line for BAIRRO, with nothing after the colon, and the column becomes null.
  lista.push(pessoa("602", "MARIA@FAMILIA.EXAMPLE", " ").objeto());
  lista.push(pessoa("603", "guarda@familia.example", "CENTRO").com("CODIGO", "101").objeto());
  const HttpResult r = escola.post("AtualizaFiliacao", json::writePlain(lista));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"result":[""]})");
  EXPECT_EQ(valor("email", "pessoa", "id = 601"), "MAE@FAMILIA.EXAMPLE");
  EXPECT_EQ(valor("id_bairro", "pessoa", "id = 602"), "<NULL>");
  // The three blocks are chained behind the earlier text, with CR LF between them and none after
  // the last. The changes of all three land in the notice of student 101, although just the third
  // entry names the student.
  EXPECT_EQ(avisoDe(101), "<p>anterior</p><h3>DADOS DA MAE</h3><hr/>\r\nE-MAIL: MAE@FAMILIA.EXAMPLE\r\n<br/>\r\n"
                          "<h3>DADOS DO PAI</h3><hr/>\r\nBAIRRO: \r\n<br/>\r\n"
                          "<h3>DADOS DO RESPONSAVEL PEDAGOGICO</h3><hr/>\r\nE-MAIL: GUARDA@FAMILIA.EXAMPLE\r\n<br/>");

  // A list without people is refused and is not taken as an update with nothing to do.
  const HttpResult vazia = escola.post("AtualizaFiliacao", "[]");
  EXPECT_EQ(vazia.status, 400);
}

TEST_F(AtualizacaoComCidadeEstranha, ACityServiceWithAStrangerCertificateIsRefused) {
  aluno(101);
  // The city is unchanged and on file, and the service is consulted all the same. A change of
  // street therefore fails too when the service cannot be reached.
  const HttpResult r = escola.post("AtualizaAluno", kAluno.com("ENDERECO", "Rua Nova").texto());
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(json::parse(r.body).find("message")->asText().find("O serviço de municípios falhou"), std::string::npos)
      << r.body;
  // The connection is given up at the TLS handshake, before an HTTP request is sent, so the fake
  // has recorded none.
  EXPECT_TRUE(servicos.cidades.requests().empty());
  EXPECT_EQ(valor("endereco", "aluno", "codigo = 101"), "RUA VELHA");
}

TEST_F(AtualizacaoSemCorreio, ANoticeThatCouldNotBeMailedStaysPending) {
  // School 21 mails its notices as well, which is what makes the closed port matter here.
  escola.exec("update config set codigo = 21");
  aluno(101);
  contratante(501, anoRematricula());
  const HttpResult r = escola.post("AtualizaContratante", kContratante.com("NUMERO", "21").texto());
  // The mail is not part of the update's success: the family gets 200, the failure goes to the
  // log, and the text stays in the notice so the change is not lost.
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(avisoDe(101), "<h3>DADOS DO CONTRATANTE</h3><hr/>\r\nNÚMERO: 21\r\n<br/>");
  EXPECT_NE(escola.logText().find("updateAtualizaContratante: o aviso de alterações do aluno 101 não foi enviado"),
            std::string::npos)
      << escola.logText();
}

// ---------------------------------------------------------------------------------------------
// Families at once

namespace {

// Twice the 4 workers given to the host in the test of the silent city service. The concurrent
// tests number their students from a base that moves in steps of 100, so this must stay at or
// below 100 for the groups not to overlap.
constexpr int kFamilias = 8;

// The school of Atualizacao that records, from now on, every turn taken (under the name of its
// holder) and every row of municipio and bairro written (inserted, changed or deleted, under the
// row's name), as rows of `visto` committed with the transaction that made them.
class AtualizacaoAoMesmoTempo : public Atualizacao {
 protected:
  // The base constructor has already filed the cities and districts. Those inserts come before the
  // triggers exist and are not recorded.
  AtualizacaoAoMesmoTempo() {
    escola.exec("create table visto (oque varchar(20), chave varchar(100))");
    escola.exec("create trigger visto_reserva for apit8_reserva after insert as begin\n"
                "  insert into visto (oque, chave) values ('turno', new.dono);\nend");
    // In a delete the new row is null and in an insert the old one is, so coalesce finds a name
    // for all three events. The table's own name is stored as the kind, which is what vistos() is
    // asked for.
    for (const char* tabela : {"municipio", "bairro"})
      escola.exec(std::string("create trigger visto_") + tabela + " for " + tabela +
                  " after insert or update or delete as begin\n"
                  "  insert into visto (oque, chave) values ('" + tabela +
                  "', coalesce(new.descricao, old.descricao));\nend");
  }
  int vistos(const std::string& oque) {
    return std::stoi(escola.scalar("select count(*) from visto where oque = '" + oque + "'"));
  }
  int turnosDe(const std::string& dono) {
    return std::stoi(escola.scalar("select count(*) from visto where oque = 'turno' and chave = '" + dono + "'"));
  }
  // kFamilias students from `primeiro` on, each with its contracting party of the re-enrolment
  // year; they post `corpo(codigo)` to the resource together (a latch), and each answer is Ok.
  void juntos(int primeiro, const std::string& recurso, const std::function<std::string(int codigo)>& corpo) {
    // The person's key is derived from the student's, 5303 for student 303, so groups with
    // different bases do not collide.
    for (int i = 0; i < kFamilias; ++i) {
      aluno(primeiro + i);
      escola.contratante({.id = 5000 + primeiro + i, .aluno = primeiro + i, .ano = anoRematricula()});
    }
    // Drops what the preparation above may have recorded, so the counts cover just the posts of
    // this round.
    escola.exec("delete from visto");
    escola.host();  // started before the latch, which the families then pass together
    // `corpo` is called from several threads at once, so it must not change shared state. The
    // bodies built from kAluno and kContratante meet this because com() works on a copy.
    const std::vector<HttpResult> respostas =
        aoMesmoTempo(kFamilias, [&](int i) { return escola.post(recurso, corpo(primeiro + i)); });
    for (const HttpResult& r : respostas) {
      EXPECT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(r.body, R"([{"Message":"Ok"}])");
    }
  }
};

// Adds the keys of the responsible party. RGRES is the one that makes the update write them;
// without it, docres keeps its old value. The city and district are parameters because the
// concurrent test needs to choose their spelling.
std::string comResponsavel(const Corpo& c, const std::string& municipio, const std::string& bairro) {
  return c.com("RGRES", "55")
      .com("DOCRES", "11122233344")
      .com("COBCEP", "44000000")
      .com("COBENDERECO", "RUA DE COBRANCA")
      .com("COBNUMERO", "1")
      .com("COBMUNICIPIO", municipio)
      .com("COBBAIRRO", bairro)
      .com("EMAILRES", "res@familia.example")
      .com("TELRES", "7133332222")
      .texto();
}

}  // namespace

// The city and the district are on file and the city service gives the city's stored values: the
// families' updates only read them.
TEST_F(AtualizacaoAoMesmoTempo, FamiliesOfACityAndDistrictOnFileTakeNoTurnAndWriteNoCity) {
  // The same expectations run over two operations that name a city through different columns of
  // the student's row.
  struct Caso {
    const char* recurso;
    std::function<std::string(int)> corpo;
    std::string cidade, bairro;  // the columns of the student's row that name them
  };
  // The second body writes the names as "salvador " and "centro", so a city on file has to be
  // recognised despite case and an outer blank. Otherwise it would be filed a second time and the
  // counts below would rise.
  const Caso casos[] = {
      {"AtualizaAluno",
       [](int c) { return kAluno.com("CODIGO", std::to_string(c)).com("ENDERECO", "RUA " + std::to_string(c)).texto(); },
       "municipio", "bairro"},
      {"AtualizaContratante",
       [](int c) { return comResponsavel(kContratante.com("CODIGO", std::to_string(c)), "salvador ", "centro"); },
       "cobmunicipio", "cobbairro"},
  };
  int primeiro = 300;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.recurso);
    juntos(primeiro, c.recurso, c.corpo);
    // No turn is wanted for a plain read: families of a known city would otherwise queue behind
    // each other. The count for AvisoDeAlteracoes below shows that the trigger does record turns,
    // which gives these zeros their meaning.
    EXPECT_EQ(turnosDe("codigoMunicipio"), 0);
    EXPECT_EQ(turnosDe("codigoBairro"), 0);
    EXPECT_EQ(turnosDe("AvisoDeAlteracoes"), kFamilias);  // the turns of the families' own notices are seen
    EXPECT_EQ(vistos("municipio"), 0);
    EXPECT_EQ(vistos("bairro"), 0);
    for (int i = 0; i < kFamilias; ++i) {
      const std::string onde = "codigo = " + std::to_string(primeiro + i);
      EXPECT_EQ(valor(c.cidade + " || '/' || " + c.bairro, "aluno", onde), "100/100");
    }
    primeiro += 100;
  }
  // Each student posted a street with its own code in it, so this shows that the simultaneous
  // bodies were not mixed up.
  EXPECT_EQ(valor("endereco", "aluno", "codigo = 303"), "RUA 303");
  EXPECT_EQ(valor("descricao || '/' || codmunicipalibge || '/' || uf", "municipio", "codigo = 100"),
            "SALVADOR/2927408/BA");
  EXPECT_EQ(escola.scalar("select count(*) from municipio"), "2");
  EXPECT_EQ(escola.scalar("select count(*) from bairro"), "2");
}

// What the families' updates file at once is filed once: a new city with a new district, a new
// district of a city on file, and the city service's new values of a city on file.
TEST_F(AtualizacaoAoMesmoTempo, ANewCityDistrictOrCityValuesPostedByManyAtOnceAreWrittenOnce) {
  // Each row sets what the service answers, what the families post, and how many rows may be
  // written for it by all of them together.
  struct Caso {
    const char* nome;
    std::function<void()> servico;
    std::string municipio, bairro;  // as the families post them
    std::string cidade;             // the city's row afterwards: descricao/codmunicipalibge/uf
    int cidadesEscritas, bairrosEscritos;
  };
  // The counts per row: an unknown city with an unknown district costs one write each; a new
  // district of SALVADOR writes no city; a code that moves from 2927408 to 2927409 is one update
  // of the city and no district. The rows share one database, so what an earlier row filed is
  // still there for the later ones.
  const Caso casos[] = {
      {"new city and district", [&] { servicos.municipio("Lauro de Freitas", "2919207", "BA"); }, "Lauro de Freitas",
       "Itinga", "LAURO DE FREITAS/2919207/BA", 1, 1},
      {"new district of a city on file", [&] { servicos.municipio("Salvador", "2927408", "BA"); }, "SALVADOR",
       "Barra", "SALVADOR/2927408/BA", 0, 1},
      {"city on file with new values", [&] { servicos.municipio("Salvador", "2927409", "BA"); }, "Salvador",
       "CENTRO", "SALVADOR/2927409/BA", 1, 0},
  };
  int primeiro = 300;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Called before the families are released, since they must all meet the same answer of the
    // service.
    c.servico();
    juntos(primeiro, "AtualizaAluno", [&](int codigo) {
      return kAluno.com("CODIGO", std::to_string(codigo)).com("MUNICIPIO", c.municipio).com("BAIRRO", c.bairro).texto();
    });
    // Eight families post the same names, so without an agreement among them this could reach 8.
    // The triggers count updates too, so a repeated rewrite with equal values would also show.
    EXPECT_EQ(vistos("municipio"), c.cidadesEscritas);
    EXPECT_EQ(vistos("bairro"), c.bairrosEscritos);
    // Takes the name from the expected row: "LAURO DE FREITAS/2919207/BA" is cut at its first
    // slash.
    const std::string nomeDaCidade = c.cidade.substr(0, c.cidade.find('/'));
    // The families post "Itinga" and the table holds ITINGA, so the name is upper-cased before it
    // is searched.
    const std::string nomeDoBairro = format::UpperCase(c.bairro);
    // Checked before the code is read, because the next query relies on the name belonging to one
    // row.
    EXPECT_EQ(escola.scalar("select count(*) from municipio where descricao = '" + nomeDaCidade + "'"), "1");
    const std::string cidade = escola.scalar("select codigo from municipio where descricao = '" + nomeDaCidade + "'");
    EXPECT_EQ(valor("descricao || '/' || codmunicipalibge || '/' || uf", "municipio", "codigo = " + cidade), c.cidade);
    EXPECT_EQ(escola.scalar("select count(*) from bairro where descricao = '" + nomeDoBairro +
                            "' and id_municipio = " + cidade),
              "1");
    const std::string bairro = escola.scalar("select codigo from bairro where descricao = '" + nomeDoBairro +
                                             "' and id_municipio = " + cidade);
    // Every family's row names them.
    EXPECT_EQ(escola.scalar("select count(*) from aluno where codigo between " + std::to_string(primeiro) + " and " +
                            std::to_string(primeiro + kFamilias - 1) + " and municipio = " + cidade +
                            " and bairro = " + bairro),
              std::to_string(kFamilias));
    // Turns are rows of this table while they are held. None may be left once the families are
    // done, or later callers would find them still taken.
    EXPECT_EQ(escola.scalar("select count(*) from apit8_reserva"), "0");
    primeiro += 100;
  }
}

// A contracting party of an earlier year whose key lies between those of the latest year's
// keeps its values.
TEST_F(Atualizacao, OnlyTheContractingPartiesOfTheLatestYearAreUpdated) {
  // The keys run 501, 502, 503 with the earlier year in the middle, so an update over the range
  // from the lowest to the highest key of the latest year would wrongly reach 502.
  const std::string ano = anoRematricula(), anterior = std::to_string(std::stoi(ano) - 1);
  aluno(101);
  contratante(501, ano);
  contratante(502, anterior);
  contratante(503, ano);
  const HttpResult r = escola.post("AtualizaContratante", kContratante.com("NUMERO", "21").texto());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(valor("numero", "pessoa", "id = 501"), "21");
  EXPECT_EQ(valor("numero", "pessoa", "id = 502"), "20");
  EXPECT_EQ(valor("numero", "pessoa", "id = 503"), "21");
  EXPECT_EQ(avisoDe(101), "<h3>DADOS DO CONTRATANTE</h3><hr/>\r\nNÚMERO: 21\r\n<br/>");
}

// ---------------------------------------------------------------------------------------------
// People's texts as they type them

namespace {

// n counts repetitions and not bytes: vezes("Ç", 100) has 100 characters but 200 bytes in UTF-8,
// which is what tells a limit in characters from one in bytes. Zero gives an empty text.
std::string vezes(const std::string& texto, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += texto;
  return s;
}

// "JOÃO CONCEIÇÃO" with each accent as a letter followed by its combining mark.
const std::string kDecomposto = "JOA\u0303O CONCEIC\u0327A\u0303O";
// The same name with each accented letter as one code point: 14 in all, against 17 in the
// decomposed text. The two look alike on screen and differ byte by byte.
const std::string kComposto = "JOÃO CONCEIÇÃO";

// The texts of the table: what is sent, what is stored ("" when refused), and the refusal's words
// after "O campo <field> ".
struct TextoDigitado {
  // An empty `recusa` marks a text that must be accepted; then `guardado` is the one to compare,
  // and otherwise `recusa` is.
  std::string enviado, guardado, recusa;
};

// Builds the texts around the field's limit, so a limit of 60 gives 60 accented letters that must
// fit and 61 that must not. The curly quotes, the dash, the euro sign and the no-break space must
// survive; upper-casing leaves ß as it is. A refusal quotes the first character that does not fit,
// 東 of 東京, and adds the code point when the character is invisible.
std::vector<TextoDigitado> textosDe(int limite) {
  return {
      {vezes("Ç", limite), vezes("Ç", limite), ""},
      {kDecomposto, kComposto, ""},
      {"Ana \u201cá\u201d \u2013 € Œ ß\u00a0fim", "ANA \u201cÁ\u201d \u2013 € Œ ß\u00a0FIM", ""},
      {"RUA 😀", "", "tem um caractere que o banco da escola não aceita: 😀"},
      {"東京", "", "tem um caractere que o banco da escola não aceita: 東"},
      {"RUA\u200bNOVA", "", "tem um caractere que o banco da escola não aceita: \u200b (U+200B)"},
      {vezes("Ã", limite + 1), "", "aceita até " + std::to_string(limite) + " caracteres."},
  };
}

// The caller must get neither the database engine's wording nor that of the turns, in the body or
// in the HTTP reason phrase. It applies to accepted and refused answers alike.
void semTextoDoMotor(const HttpResult& r) {
  for (const char* interno :
       {"Cannot transliterate", "string right truncation", "Malformed string", "Dynamic SQL Error", "A turn's key"}) {
    EXPECT_EQ(r.body.find(interno), std::string::npos) << r.body;
    EXPECT_EQ(r.reason.find(interno), std::string::npos) << r.reason;
  }
}

}  // namespace

TEST_F(Atualizacao, TextsAreStoredComposedWholeOrRefusedNamingTheField) {
  // Each operation of the family's forms: how a body carries the text in the field, and what the
  // column holds afterwards.
  struct Operacao {
    // `campo` is the name the refusal must show, `limite` the number of characters the field
    // takes. `guardado` reads the database anew at each call, so it serves both before and after a
    // post.
    std::string recurso, campo;
    int limite;
    std::function<std::string(const std::string& texto)> corpo;
    std::function<std::string()> guardado;
    int sucesso;
  };
  const std::string ano = anoRematricula();
  aluno(101);
  contratante(501, ano);
  contratante(601, ano);
  // Without its link, person 601 is out of reach of the contracting party's update, and each
  // operation below works on a record of its own.
  escola.exec("delete from alunocontratante where id_pessoa = 601");
  const Operacao operacoes[] = {
      {"AtualizaAluno", "ENDERECO", 100,
       [](const std::string& t) { return kAluno.com("ENDERECO", t).texto(); },
       [&] { return valor("endereco", "aluno", "codigo = 101"); }, 200},
      {"AtualizaContratante", "EMAIL", 100,
       [](const std::string& t) { return kContratante.com("EMAIL", t).texto(); },
       [&] { return valor("email", "pessoa", "id = 501"); }, 200},
      {"AtualizaFiliacao", "COMPLEMENTO", 60,
       [](const std::string& t) {
         // This operation takes a list, so the single person is wrapped in brackets. CODIGO names
         // the student, as in the third entry of the parents' test.
         Corpo p{{{"ID", "601"}, {"ENDERECO", "RUA DA MAE"}, {"COMPLEMENTO", t}, {"NUMERO", "20"},
                  {"CEP", "40000001"}, {"BAIRRO", "CENTRO"}, {"MUNICIPIO", "SALVADOR"},
                  {"CELULAR1", "71988880000"}, {"EMAIL", "MAE@FAMILIA.EXAMPLE"}, {"CODIGO", "101"}}};
         return "[" + p.texto() + "]";
       },
       [&] { return valor("complemento", "pessoa", "id = 601"); }, 200},
      {"AtualizaAluno", "BAIRRO", 60,
       [](const std::string& t) { return kAluno.com("BAIRRO", t).texto(); },
       [&] { return valor("(select descricao from bairro b where b.codigo = a.bairro)", "aluno a", "codigo = 101"); },
       200},
  };
  for (const Operacao& o : operacoes) {
    for (const TextoDigitado& t : textosDe(o.limite)) {
      SCOPED_TRACE(o.recurso + " " + o.campo + " = \"" + t.enviado + "\"");
      // Read before the post, because a refused text must leave the column at whatever the
      // previous accepted text put there, and not at the fixture's first value.
      const std::string antes = o.guardado();
      const HttpResult r = escola.post(o.recurso, o.corpo(t.enviado));
      semTextoDoMotor(r);
      if (t.recusa.empty()) {
        // An ASSERT ends the test here: had an accepted text been turned away, the later rows
        // would start from a value they do not expect.
        ASSERT_EQ(r.status, o.sucesso) << r.body;
        EXPECT_EQ(o.guardado(), t.guardado);  // upper-cased, as the forms store it
        continue;
      }
      EXPECT_EQ(r.status, 400) << r.body;
      EXPECT_EQ(json::parse(r.body).find("message")->asText(), "O campo " + o.campo + " " + t.recusa);
      EXPECT_EQ(o.guardado(), antes);
    }
  }
}

TEST_F(Atualizacao, ACityOfSixtyAccentedLettersIsFiledWithItsDistrict) {
  aluno(101);
  // Sixty letters of two bytes each: 120 bytes in UTF-8 and 360 characters once percent-encoded in
  // the query to the city service. A limit counted in bytes somewhere along the way would show up
  // here.
  const std::string cidade = vezes("Ã", 60), bairro = vezes("Ç", 60);
  servicos.municipio(cidade, "2999999", "BA");
  const HttpResult r = escola.post("AtualizaAluno", kAluno.com("MUNICIPIO", cidade).com("BAIRRO", bairro).texto());
  semTextoDoMotor(r);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(valor("(select descricao from municipio m where m.codigo = a.municipio)", "aluno a", "codigo = 101"),
            cidade);
  // The student's row holds codes, so the names are fetched through them; this also shows that the
  // codes point to the rows just filed.
  EXPECT_EQ(valor("(select descricao from bairro b where b.codigo = a.bairro)", "aluno a", "codigo = 101"), bairro);

  // A city the school database cannot hold is refused naming it, before anything of the student's.
  const HttpResult emoji = escola.post("AtualizaAluno", kAluno.com("COBMUNICIPIO", "x").com("MUNICIPIO", "SALVADOR 😀").texto());
  semTextoDoMotor(emoji);
  EXPECT_EQ(emoji.status, 400);
  EXPECT_EQ(json::parse(emoji.body).find("message")->asText(),
            "O campo MUNICIPIO tem um caractere que o banco da escola não aceita: 😀");
  EXPECT_EQ(valor("endereco", "aluno", "codigo = 101"), "RUA VELHA");
}

TEST_F(Atualizacao, FormsAndTheAcceptanceLogStoreComposedTextsOrNameTheField) {
  aluno(101);
  // These two operations answer 201 and keep the letter case, unlike the registration updates,
  // which is why they have a table of their own.
  struct Caso {
    std::string recurso, campo;
    std::function<std::string(const std::string&)> corpo;
    std::string coluna, tabela;
  } casos[] = {
      {"Forms", "Nome completo do aluno",
       [](const std::string& t) {
         // The keys are matched as the form sends them, with blanks and accents, and the refusal
         // repeats this name to the user.
         json::Value o = json::Value::object();
         o.add("Nome completo do aluno", t);
         o.add("Tipo de Fórmulário", "SAUDE");
         return json::writePlain(o);
       },
       "nome", "forms"},
      {"logRematricula", "Descricao",
       [](const std::string& t) {
         json::Value o = json::Value::object();
         o.add("Codigo", "101");
         o.add("Descricao", t);
         o.add("JsonText", "{}");
         return json::writePlain(o);
       },
       "descricao", "logrematricula"},
  };
  for (const Caso& c : casos) {
    // Both fields take 200 characters, so one list serves the two: 200 letters are stored and 201
    // refused.
    for (const TextoDigitado& t : textosDe(200)) {
      SCOPED_TRACE(c.recurso + " = \"" + t.enviado + "\"");
      // Leaves at most the row of this round, so the condition "1 = 1" below reads the text just
      // posted and the count after a refusal starts from zero.
      escola.exec("delete from " + c.tabela);
      const HttpResult r = escola.post(c.recurso, c.corpo(t.enviado));
      semTextoDoMotor(r);
      if (t.recusa.empty()) {
        ASSERT_EQ(r.status, 201) << r.body;
        // Stored as typed, in composed form (not upper-cased).
        EXPECT_EQ(valor(c.coluna, c.tabela, "1 = 1"), t.enviado == kDecomposto ? kComposto : t.enviado);
        continue;
      }
      EXPECT_EQ(r.status, 400) << r.body;
      EXPECT_EQ(json::parse(r.body).find("message")->asText(), "O campo " + c.campo + " " + t.recusa);
      // A refusal must come before the insert: the emptied table is still empty.
      EXPECT_EQ(escola.scalar("select count(*) from " + c.tabela), "0");
    }
  }
}

TEST_F(Atualizacao, APathSegmentThatIsNoUtf8TextReachesNoOperation) {
  // In UTF-8 the byte E3 opens a sequence of three bytes, but here a plain "o" follows it; C3
  // opens one of two bytes, and the text ends there. Neither segment can be decoded.
  for (const char* caminho : {"imptexto/101/Jo%E3o", "imptexto2/101/Jo%E3o", "imptexto2/101/Jo%C3"}) {
    SCOPED_TRACE(caminho);
    const HttpResult r = escola.get(caminho);
    semTextoDoMotor(r);
    EXPECT_EQ(r.status, 400);
    // The text is under "error" here, while the operations' own refusals use "message": the
    // request is turned away before an operation is chosen.
    EXPECT_EQ(json::parse(r.body).find("error")->asText(),
              "O endereço da requisição tem um trecho que não é um texto UTF-8 válido.");
  }
  // Nothing reached the database: it has no failure to tell of.
  EXPECT_EQ(escola.logText().find("Malformed"), std::string::npos) << escola.logText();
  EXPECT_EQ(escola.logText().find("Conexao:"), std::string::npos) << escola.logText();
}

// ---------------------------------------------------------------------------------------------
// A city service that takes the calls and never answers

namespace {

// The host has 4 workers; the city service gets 2 places and 3 s to answer, two calls in a row
// without an answer mark it dead, and it is tried again 1 s later.
class AtualizacaoComCidadeMuda : public Atualizacao {
 protected:
  AtualizacaoComCidadeMuda()
      : Atualizacao(test::ServerCertificate::Trusted, Correio::Escutando,
                    "[Http]\nReadTimeout=3\n[Peers]\nCallsAtOnce=2\nPlaceWait=200\nFailuresToDead=2\nCoolDown=1\n",
                    {"--threads", "4"}) {}

  // Sends a street other than the stored RUA VELHA, so a write that should not have happened is
  // visible in the row.
  HttpResult atualiza(int codigo) {
    return escola.post("AtualizaAluno",
                       kAluno.com("CODIGO", std::to_string(codigo)).com("ENDERECO", "RUA NOVA").texto());
  }
};

// Callers that waited for the time-out, found no free place or met a service known dead must all
// get these same words. The ASSERT leaves just this helper, so the calling test goes on with its
// next check.
void esperaCidadeFalhou(const HttpResult& r) {
  EXPECT_EQ(r.status, 400) << r.body;
  const json::Value v = json::parse(r.body);
  ASSERT_TRUE(v.isObject()) << r.body;
  EXPECT_EQ(v.find("message")->asText(), "O serviço de municípios falhou.") << r.body;
}

}  // namespace

// More families than the host has workers update at once while the city service hangs: a call
// that needs no outside service is answered at once, the families past the service's places are
// told in the operation's words without waiting its time-out, none gets the host's 503, and no
// street is written. The service, dead then, fails the next family at once; once it answers
// again, the first family after the cool-down is served. (The school's embedded database is read
// only between the host's runs: after the calls.)
TEST_F(AtualizacaoComCidadeMuda, FamiliesPastTheServicesPlacesAreToldAtOnceAndTheOthersAreServed) {
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < kFamilias; ++i) aluno(700 + i);
  // Set before the callers start: from here on the service accepts the call and keeps silent.
  servicos.cidades.script(kMunicipioPath, test::FakeAnswer::stall());
  escola.host();  // started before the latch

  // One slot per family, sized beforehand. Each thread writes its own element and the test reads
  // them after all have returned, so no lock is needed.
  std::vector<Clock::duration> levou(kFamilias);
  Clock::duration teste{};
  // Nine callers: indexes 0 to 7 are families, and the last one is the call that needs no outside
  // service.
  const std::vector<HttpResult> respostas = aoMesmoTempo(kFamilias + 1, [&](int i) {
    if (i == kFamilias) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // once the families' calls are in
      const auto t0 = Clock::now();
      HttpResult r = escola.get("Teste");
      teste = Clock::now() - t0;
      return r;
    }
    const auto t0 = Clock::now();
    HttpResult r = atualiza(700 + i);
    levou[static_cast<std::size_t>(i)] = Clock::now() - t0;
    return r;
  });

  EXPECT_EQ(respostas[kFamilias].status, 200) << respostas[kFamilias].body;
  // This call starts about 300 ms after the families, so one stuck behind them until the 3 s
  // time-out would take about 2.7 s. The bound of 2.5 s lies below that.
  EXPECT_LT(teste, std::chrono::milliseconds(2500)) << "a call that needs no service waited for the city service";
  int esperaram = 0;
  for (int i = 0; i < kFamilias; ++i) {
    SCOPED_TRACE(i);
    esperaCidadeFalhou(respostas[static_cast<std::size_t>(i)]);
    // The 3 s time-out plus 2 s of slack for a busy machine. A family that waited for two
    // time-outs in a row would take 6 s and fail this.
    EXPECT_LT(levou[static_cast<std::size_t>(i)], std::chrono::seconds(3 + 2));
    // Just under the 3 s time-out, so it counts the families that really sat it out and not those
    // told earlier that no place was free.
    if (levou[static_cast<std::size_t>(i)] >= std::chrono::milliseconds(2900)) ++esperaram;
  }
  EXPECT_LE(esperaram, 2) << "more families waited on the city service than its places";
  // The families without a place must not reach the service at all, so it sees no more calls than
  // there are places.
  EXPECT_LE(servicos.cidades.requests(kMunicipioPath).size(), 2u);

  // The two calls that timed out have marked the service dead. This post has to fall within the 1
  // s cool-down, so it comes right after the others, and the request count below it must not grow.
  const auto t0 = Clock::now();
  esperaCidadeFalhou(atualiza(700));
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1)) << "a service known dead was waited for";
  EXPECT_LE(servicos.cidades.requests(kMunicipioPath).size(), 2u);

  servicos.municipio("Salvador", "2927408", "BA");
  // A little more than the cool-down of 1 s, so the next call is the one allowed to try the
  // service again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const HttpResult volta = atualiza(700);
  EXPECT_EQ(volta.status, 200) << volta.body;

  EXPECT_EQ(valor("endereco", "aluno", "codigo = 700"), "RUA NOVA");
  // Starts at 1 because student 700 was served after the service came back; the other seven must
  // still have their old street.
  for (int i = 1; i < kFamilias; ++i)
    EXPECT_EQ(valor("endereco", "aluno", "codigo = " + std::to_string(700 + i)), "RUA VELHA");
  EXPECT_EQ(escola.scalar("select count(*) from municipio"), "2");
}
