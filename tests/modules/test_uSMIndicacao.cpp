// The referral programme of TSM through real HTTP: invitations through the link shortener (over
// HTTPS with the tests' CA), the token check and the sign-up, on a fresh fixture database.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SMTestSupport.h"
#include "modules/uSMIndicacao.h"
#include "platform/db/Connection.h"
#include "platform/json/Json.h"
#include "shared/ShortenerFake.h"
#include "support/TestCertificates.h"

using namespace apit8::testing;
using apit8::testing::sm::EscolaSM;
using apit8::testing::sm::Road;
namespace fs = std::filesystem;
namespace json = apit8::json;

namespace {

const char* const kIndAtivo =
    "[IND]\nAtivo=S\nidCurso=5\nanoDesconto=2027\nvalDescontoIndicado=150,50\nperDescontoIndicado=10,5\nano=2026\n";

using Corpo = std::map<std::string, std::string>;

// A sign-up form: the mother as the responsible person, no father.
Corpo formulario(const std::string& token = "TK1") {
  Corpo c = {{"iToken", token}, {"cpfIndicou", "11122233344"}, {"usuario", "7"}, {"pai", ""}, {"resp", " MARIA SOUZA "},
             {"rcpf", "55566677788"},
             // the student
             {"descricao", "JOAO SOUZA"}, {"sexo", "M"}, {"dtnasc", "2015-03-04"}, {"nac", "BRASIL"},
             {"cpf", "12345678901"}, {"rg", "998877"}, {"cep", "40000-000"}, {"bairro", "Pituba"},
             {"cidade", "Salvador"}, {"estado", "BA"}, {"endereco", "Rua A, 1"}, {"complemento", "ap 2"}};
  const Corpo mae = {{"mae", "MARIA SOUZA"}, {"msexo", "F"}, {"mdtnasc", "17/05/1980"}, {"mnac", "BRASIL"},
                     {"mcpf", "55566677788"}, {"mrg", "123"}, {"mcep", "40000-001"}, {"mbairro", "Centro"},
                     {"mcidade", "Salvador"}, {"mestado", "BA"}, {"mendereco", "Rua B, 2"}, {"mcomplemento", ""},
                     {"mtelefone", "7133334444"}, {"mcelular", "71999998888"}, {"memail", "maria@familia.example"},
                     {"mestadocivil", "2"}, {"mprofissao", "Engenheira"}};
  c.insert(mae.begin(), mae.end());
  return c;
}

// The keys of a person under another prefix (the father's "p", the responsible person's "r").
void pessoa(Corpo& c, const std::string& prefixo, const std::string& nomeChave, const std::string& nome) {
  for (const auto& [chave, valor] : Corpo(c))
    if (chave.size() > 1 && chave[0] == 'm' && chave != "mae") c[prefixo + chave.substr(1)] = valor;
  c[nomeChave] = nome;
}

std::string corpoJson(const Corpo& c) {
  json::Value o = json::Value::object();
  for (const auto& [k, v] : c) o.add(k, v);
  return json::writePlain(o);
}

std::string mensagem(const HttpResult& r) {
  const json::Value o = json::parse(r.body);
  return o.isObject() && o.find("message") ? o.find("message")->asText() : "<" + r.body + ">";
}

// The school of the sign-ups: the course of the referrals, a country, an issued token.
struct Escola : EscolaSM {
  explicit Escola(const std::string& ind = kIndAtivo, const std::string& deploy = {}, Road road = Road::Embedded)
      : EscolaSM(deploy, road) {
    apiIni(ind);
    exec("insert into curso (id, codigo, descricao) values (5, '1EM', 'Primeira série')");
    exec("insert into pais (codigo, descricao) values (3, 'BRASIL')");
    emitir("TK1");
  }
  void emitir(const std::string& token) { exec("insert into indtoken (itoken, nome) values ('" + token + "', 'x')"); }
  // Rows of the tables a sign-up writes, as "table:count ...".
  std::string contagem() {
    std::string s;
    for (const char* t : {"pessoa", "aluno", "alunoletivo", "contratante", "alunocontratante", "inddesconto", "pais",
                          "profissao", "municipio", "bairro"})
      s += std::string(t) + ":" + scalar(std::string("select count(*) from ") + t) + " ";
    return s;
  }
};

const std::string kNada =
    "pessoa:0 aluno:0 alunoletivo:0 contratante:0 alunocontratante:0 inddesconto:0 pais:1 profissao:0 municipio:0 "
    "bairro:0 ";

}  // namespace

TEST(TSMIndicacao, ASignUpWritesTheMotherAsResponsibleTheStudentEnrolmentContractAndDiscount) {
  Escola escola;
  HttpResult r = escola.post("Indicacao", corpoJson(formulario()));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"result":[""]})");
  escola.stop();
  EXPECT_EQ(escola.contagem(),
            "pessoa:1 aluno:1 alunoletivo:1 contratante:1 alunocontratante:1 inddesconto:1 pais:1 profissao:1 "
            "municipio:1 bairro:2 ");
  const std::string mae = escola.scalar("select id from pessoa");
  EXPECT_EQ(escola.scalar("select descricao || '|' || sexo || '|' || dtnasc || '|' || id_nacionalidade || '|' || "
                          "documento || '|' || rg || '|' || cep || '|' || endereco || '|' || complemento || '|' || "
                          "telefoner || '|' || celular1 || '|' || email || '|' || id_estadocivil || '|' || "
                          "id_usuario from pessoa"),
            "MARIA SOUZA|F|1980-05-17|3|55566677788|123|40000-001|Rua B, 2||7133334444|71999998888|"
            "maria@familia.example|2|7");
  EXPECT_EQ(escola.scalar("select p.descricao from pessoa x join profissao p on p.codigo = x.id_profissao"),
            "Engenheira");
  EXPECT_EQ(escola.scalar("select b.descricao || '|' || m.descricao || '|' || m.uf from pessoa x\n"
                          "join bairro b on b.codigo = x.id_bairro join municipio m on m.codigo = b.id_municipio"),
            "Centro|Salvador|BA");

  const std::string aluno = escola.scalar("select codigo from aluno");
  EXPECT_EQ(escola.scalar("select descricao || '|' || sexo || '|' || dtnasc || '|' || nacionalidade || '|' || cnpf "
                          "|| '|' || cnpfdv || '|' || rg || '|' || uf || '|' || parcelas || '|' || vencimentonomes "
                          "|| '|' || recebecobranca || '|' || descontoateultimodiamesanterior || '|' || id_mae || "
                          "'|' || coalesce(id_pai, 'null') || '|' || coalesce(telefoner, coalesce(celular, "
                          "coalesce(email, 'null'))) from aluno"),
            "JOAO SOUZA|M|2015-03-04|3|123456789|01|998877|BA|1|1|S|N|" + mae + "|null|null");
  // The student's district has no city; the city is the one the mother's district made.
  EXPECT_EQ(escola.scalar("select b.descricao || '|' || b.id_municipio || '|' || m.descricao from aluno a\n"
                          "join bairro b on b.codigo = a.bairro join municipio m on m.codigo = a.municipio"),
            "Pituba|-1|Salvador");
  EXPECT_EQ(escola.scalar("select codigo || '|' || ano || '|' || curso || '|' || id_curso || '|' || turma || '|' || "
                          "nro || '|' || escola || '|' || iif(dtmatricula = current_date, 'S', 'N') || '|' || "
                          "iif(iniciocob = cast(extract(year from current_date) || '-01-01' as date), 'S', "
                          "'N') || '|' || "
                          "coalesce(id_cursomensalidade, 'null') from alunoletivo"),
            aluno + "|2027|1EM|5|U|000|-1|S|S|null");
  EXPECT_EQ(escola.scalar("select c.contratonome || '|' || c.id_pessoa || '|' || ac.matricula || '|' || ac.ano || "
                          "'|' || ac.semestre || '|' || ac.id_pessoa from contratante c\n"
                          "join alunocontratante ac on ac.contratante = c.codigo"),
            " MARIA SOUZA |" + mae + "|" + aluno + "|2027|0|" + mae);
  EXPECT_EQ(escola.scalar("select itoken || '|' || cpfindicou || '|' || coalesce(cpfindicado, 'null') || '|' || "
                          "valdesconto || '|' || perdesconto || '|' || ano || '|' || anodesconto || '|' || matricula "
                          "|| '|' || iif(dtcadastro is not null, 'S', 'N') from inddesconto"),
            "TK1|11122233344|55566677788|150.50|10.50|2026|2027|" + aluno + "|S");
}

TEST(TSMIndicacao, TheResponsiblePersonIsTheParentOfTheSameNameOrAThirdPerson) {
  struct Caso {
    std::string nome, pai, resp;
    int pessoas;
    std::string contratante;  // whose name the contracting party's person has
  };
  for (const Caso& c : std::vector<Caso>{{"father", "JOSE SOUZA", "JOSE SOUZA ", 2, "JOSE SOUZA"},
                                         {"third", "JOSE SOUZA", "ANA LIMA", 3, "ANA LIMA"},
                                         {"mother", "JOSE SOUZA", "MARIA SOUZA", 2, "MARIA SOUZA"}}) {
    Escola escola;
    Corpo f = formulario();
    pessoa(f, "p", "pai", c.pai);
    pessoa(f, "r", "resp", c.resp);
    HttpResult r = escola.post("Indicacao", corpoJson(f));
    ASSERT_EQ(r.status, 200) << c.nome << " " << r.body;
    escola.stop();
    EXPECT_EQ(escola.scalar("select count(*) from pessoa"), std::to_string(c.pessoas)) << c.nome;
    EXPECT_EQ(escola.scalar("select p.descricao from contratante c join pessoa p on p.id = c.id_pessoa"), c.contratante)
        << c.nome;
    EXPECT_EQ(escola.scalar("select count(*) from aluno a join pessoa p on p.id = a.id_pai and p.descricao = 'JOSE "
                            "SOUZA'"),
              "1")
        << c.nome;
    EXPECT_EQ(escola.scalar("select cpfindicado from inddesconto"), "55566677788") << c.nome;
  }
}

TEST(TSMIndicacao, RefusalsAndFailuresWriteNothing) {
  struct Caso {
    std::string nome, ind;
    Corpo corpo;
    std::string mensagem;  // a part of it
  };
  Corpo semChave = formulario();
  semChave.erase("mcep");
  Corpo dataInvalida = formulario();
  dataInvalida["dtnasc"] = "31/02/2015";
  Corpo estadoCivil = formulario();  // a number field that is none, refused after the mother's lookups inserted rows
  estadoCivil["mestadocivil"] = "solteira";
  Corpo nomeLongo = formulario();  // the student's statement fails
  nomeLongo["descricao"] = std::string(61, 'A');
  Corpo tokenNovo = formulario("NUNCA");
  const std::vector<Caso> casos = {
      {"switched off", "[IND]\nidCurso=5\n", formulario(), "Ops! Indicação indisponível no momento."},
      {"Ativo N", "[IND]\nAtivo=N\n", formulario(), "Ops! Indicação indisponível no momento."},
      {"never issued", kIndAtivo, tokenNovo, "Ops! Indicação não encontrada."},
      {"missing key", kIndAtivo, semChave, "Chave \"mcep\" não encontrada"},
      {"bad date", kIndAtivo, dataInvalida, "Data inválida: \"31/02/2015\""},
      {"not a number", kIndAtivo, estadoCivil, "O campo mestadocivil deve ser um número."},
      {"too long", kIndAtivo, nomeLongo, "O campo descricao aceita até 60 caracteres."},
  };
  for (const Caso& c : casos) {
    Escola escola(c.ind);
    HttpResult r = escola.post("Indicacao", corpoJson(c.corpo));
    EXPECT_EQ(r.status, 400) << c.nome;
    EXPECT_NE(mensagem(r).find(c.mensagem), std::string::npos) << c.nome << ": " << r.body;
    escola.stop();
    EXPECT_EQ(escola.contagem(), kNada) << c.nome;
  }
}

TEST(TSMIndicacao, ATokenIsUsedOnceAndBuscaIndicacaoTellsWhetherItIsFree) {
  Escola escola;
  HttpResult livre = escola.get("buscaIndicacao/TK1");
  EXPECT_EQ(livre.status, 200);
  EXPECT_EQ(livre.body, R"([{"Message":"Ok"}])");
  ASSERT_EQ(escola.post("Indicacao", corpoJson(formulario())).status, 200);

  HttpResult usado = escola.get("buscaIndicacao/TK1");
  EXPECT_EQ(usado.status, 400);
  EXPECT_EQ(mensagem(usado), "Parabéns! Seu cadastro foi realizado com sucesso...");
  HttpResult segunda = escola.post("Indicacao", corpoJson(formulario()));
  EXPECT_EQ(segunda.status, 400);
  EXPECT_EQ(mensagem(segunda), "Ops! Este cadastro já foi realizado.");
  escola.stop();
  EXPECT_EQ(escola.scalar("select count(*) from aluno"), "1");
}

// "Already done" speaks of the token alone: any other key conflict of the discount row (its
// generator behind a stored row) is answered with the database's own message.
TEST(TSMIndicacao, OnlyAUsedTokenIsAlreadyDoneAnotherKeyConflictIsTheDatabasesMessage) {
  struct Caso {
    std::string nome;
    std::string linha;     // the discount row stored before the sign-up of TK1
    std::string mensagem;  // a part of the answer's message
    std::string ausente;   // what the message must not say
  };
  const std::vector<Caso> casos = {
      {"token used", "insert into inddesconto (id, itoken) values (-7, 'TK1')", "Ops! Este cadastro já foi realizado.",
       "violation"},
      {"generator behind a stored row", "insert into inddesconto (id, itoken) values (1, 'OUTRO')",
       "violation of PRIMARY or UNIQUE KEY constraint \"PK_INDDESCONTO\"", "já foi realizado"},
  };
  for (const Caso& c : casos) {
    Escola escola;
    escola.exec("set generator auto_inddesconto to 0");
    escola.exec(c.linha);
    HttpResult r = escola.post("Indicacao", corpoJson(formulario()));
    EXPECT_EQ(r.status, 400) << c.nome;
    EXPECT_NE(mensagem(r).find(c.mensagem), std::string::npos) << c.nome << ": " << r.body;
    EXPECT_EQ(mensagem(r).find(c.ausente), std::string::npos) << c.nome << ": " << r.body;
    escola.stop();
    EXPECT_EQ(escola.scalar("select count(*) from aluno") + "|" + escola.scalar("select count(*) from pessoa") + "|" +
                  escola.scalar("select count(*) from inddesconto"),
              "0|0|1")
        << c.nome;
  }
}

TEST(TSMIndicacao, TwoSignUpsWithOneTokenAtOnceGiveOneSuccessAndOneRefusal) {
  for (int rodada = 0; rodada < 3; ++rodada) {
    Escola escola;
    escola.get("Teste");  // the host is up before both start
    const std::string corpo = corpoJson(formulario());
    auto enviar = [&] { return escola.post("Indicacao", corpo); };
    auto a = std::async(std::launch::async, enviar);
    auto b = std::async(std::launch::async, enviar);
    std::vector<HttpResult> r = {a.get(), b.get()};
    std::multiset<int> status = {r[0].status, r[1].status};
    EXPECT_EQ(status, (std::multiset<int>{200, 400})) << r[0].body << " / " << r[1].body;
    for (const HttpResult& x : r)
      if (x.status == 400) EXPECT_EQ(mensagem(x), "Ops! Este cadastro já foi realizado.");
    escola.stop();
    EXPECT_EQ(escola.scalar("select count(*) from inddesconto"), "1");
    EXPECT_EQ(escola.scalar("select count(*) from aluno"), "1");
    EXPECT_EQ(escola.scalar("select count(*) from pessoa"), "1");
  }
}

TEST(TSMIndicacao, WithOnlyAtivoSetTheOtherSettingsHaveTheirDefaults) {
  Escola escola("[IND]\nAtivo=S\n");
  ASSERT_EQ(escola.post("Indicacao", corpoJson(formulario())).status, 200);
  escola.stop();
  EXPECT_EQ(escola.scalar("select ano || '|' || coalesce(curso, 'null') || '|' || coalesce(id_curso, 'null') from "
                          "alunoletivo"),
            "0000|null|null");
  EXPECT_EQ(escola.scalar("select ano from alunocontratante"), "0000");
  EXPECT_EQ(escola.scalar("select ano || '|' || anodesconto || '|' || valdesconto || '|' || perdesconto from "
                          "inddesconto"),
            "0000|0000|0.00|0.00");
}

TEST(TSMIndicacao, ABodyThatIsNoObjectIsTheRestLayersFailure) {
  Escola escola;
  HttpResult r = escola.post("Indicacao", "[1]");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(json::parse(r.body).find("error")) << r.body;
}

// ---------------------------------------------------------------------------------------------
// Invitations

TEST(TSMIndicacao, TheInvitationFillsEachPlaceholderOnceAtItsFirstPlace) {
  const std::string modelo = "<p><%texto%><%nomeAmigo%>, veja <%link%> <%link%> <%nomeAmigo%></p>";
  EXPECT_EQ(apit8::TSMIndicacao::convite(modelo, "Ana <%link%>", "https://sho.rt/x"),
            "<p>Olá! Você recebeu uma indicação de Ana <%link%>, veja https://sho.rt/x <%link%> <%nomeAmigo%></p>");
  EXPECT_EQ(apit8::TSMIndicacao::convite("sem marcas", "Ana", "l"), "sem marcas");
}

namespace {

struct Convites {
  explicit Convites(Road road = Road::Embedded, const std::string& deployExtra = {})
      : escola{kIndAtivo,
               "[Hosting]\nShortenerURL=" + encurtador.address() + "\n[Http]\nCAFile=" +
                   apit8::test::TestCertificates::get().caFile.string() +
                   "\n[Referral]\nPageBaseURL=https://indique.example\n" + deployExtra,
               road} {
    encurtador.answer({.status = 200, .body = "https://sho.rt/abc"});
    fs::create_directories(escola.folder() / "templates");
    std::ofstream(escola.folder() / "templates" / "indique.html") << "<p><%nomeAmigo%>: <%link%></p>";
  }
  ShortenerFake encurtador{ShortenerFake::Transport::Https};
  Escola escola;
};

}  // namespace

TEST(TSMIndicacao, IndiqueShortensTheReferralLinkRecordsTheTokenAndAnswersTheObject) {
  Convites c;
  const std::string corpo = R"({"iToken":"NOVO 1&x","nome":"Ana","outro":5})";
  HttpResult r = c.escola.post("Indique", corpo);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "[" + corpo + "]");
  const auto pedidos = c.encurtador.requests();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].target,
            "/api-create.php?url=https%3A%2F%2Findique.example%2Findique%2F093-casadomirante%2FDefault.aspx%3FiToken%"
            "3DNOVO%25201%2526x");
  // The token it issued is the one a sign-up may use.
  Corpo f = formulario("NOVO 1&x");
  EXPECT_EQ(c.escola.post("Indicacao", corpoJson(f)).status, 200);
}

TEST(TSMIndicacao, IndiqueFailsWithTheRestLayerAndIssuesNothingWhenItCannotPrepare) {
  {
    Convites c;
    fs::remove(c.escola.folder() / "templates" / "indique.html");
    EXPECT_EQ(c.escola.post("Indique", R"({"iToken":"T2","nome":"Ana"})").status, 500);
    c.escola.stop();
    EXPECT_EQ(c.escola.scalar("select count(*) from indtoken where itoken = 'T2'"), "0");
  }
  {
    Convites c;
    c.encurtador.answer({.status = 500, .body = "fora do ar"});
    EXPECT_EQ(c.escola.post("Indique", R"({"iToken":"T3","nome":"Ana"})").status, 500);
    EXPECT_EQ(c.escola.post("Indique", R"({"nome":"Ana"})").status, 500);
    c.escola.stop();
    EXPECT_EQ(c.escola.scalar("select count(*) from indtoken where itoken = 'T3'"), "0");
  }
}

// A name the school database cannot hold leaves the call in the service's words, naming the
// field, and issues nothing; the log keeps what the database was refused.
TEST(TSMIndicacao, AnInvitationWhoseNameTheDatabaseCannotHoldNamesTheField) {
  Convites c;
  struct Caso {
    std::string token, nome, erro;
  } casos[] = {
      {"T4", std::string(101, 'A'), "O campo nome aceita até 100 caracteres."},
      {"T5", "Ana 😀 Maria", "O campo nome tem um caractere que o banco da escola não aceita: 😀"},
      {"T6", "Ana\u200bMaria", "O campo nome tem um caractere que o banco da escola não aceita: \u200b (U+200B)"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    json::Value corpo = json::Value::object();
    corpo.add("iToken", k.token);
    corpo.add("nome", k.nome);
    const HttpResult r = c.escola.post("Indique", json::writePlain(corpo));
    EXPECT_EQ(r.status, 500);
    const json::Value o = json::parse(r.body);
    ASSERT_TRUE(o.isObject() && o.find("error")) << r.body;
    EXPECT_EQ(o.find("error")->asText(), k.erro);
  }
  // Written as a family types it (letters and combining marks), the name is stored composed.
  ASSERT_EQ(c.escola.post("Indique", "{\"iToken\":\"T7\",\"nome\":\"Joa\u0303o Conceic\u0327a\u0303o\"}").status, 200);
  c.escola.stop();
  EXPECT_NE(c.escola.logText().find("more than the 100 characters"), std::string::npos);
  EXPECT_EQ(c.escola.scalar("select count(*) from indtoken where itoken in ('T4', 'T5', 'T6')"), "0");
  EXPECT_EQ(c.escola.scalar("select nome from indtoken where itoken = 'T7'"), "João Conceição");
}

TEST(TSMIndicacao, ATokenOfThePathThatIsNoUtf8TextReachesNoQuery) {
  Escola escola;
  const HttpResult r = escola.get("buscaIndicacao/Jo%E3o");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body.find("Malformed"), std::string::npos) << r.body;
  EXPECT_EQ(r.reason.find("Malformed"), std::string::npos) << r.reason;
  // A token in decomposed form is looked up composed: the issued one is found.
  escola.emitir("JOÃO");
  ASSERT_EQ(escola.post("Indicacao", corpoJson(formulario("JOÃO"))).status, 200);
  const HttpResult usado = escola.get("buscaIndicacao/JOA%CC%83O");
  EXPECT_EQ(usado.status, 400);
  EXPECT_EQ(mensagem(usado), "Parabéns! Seu cadastro foi realizado com sucesso...");
  escola.stop();
  EXPECT_EQ(escola.logText().find("Malformed"), std::string::npos);
}

TEST(TSMIndicacao, ASignUpWithATextTheDatabaseCannotHoldNamesItsFieldAndWritesNothing) {
  struct Caso {
    std::string chave, valor, campo;
  } casos[] = {
      {"mprofissao", "Engenheira 😀", "mprofissao"},
      {"mbairro", "Centro 東京", "mbairro"},
      {"mcidade", "Salvador\u200b", "mcidade"},
      {"mendereco", std::string(101, 'E'), "mendereco"},
      {"descricao", "JOAO 😀", "descricao"},
      {"mae", "MARIA 😀", "mae"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.chave + " = " + k.valor);
    Escola escola;
    Corpo f = formulario();
    f[k.chave] = k.valor;
    if (k.chave == "mae") f["resp"] = k.valor;  // the mother stays the responsible person
    const HttpResult r = escola.post("Indicacao", corpoJson(f));
    EXPECT_EQ(r.status, 400) << r.body;
    const std::string m = mensagem(r);
    EXPECT_EQ(m.rfind("O campo " + k.campo + " ", 0), 0u) << m;
    for (const char* interno : {"Dynamic SQL Error", "conversion error", "Cannot transliterate", "truncation"})
      EXPECT_EQ(r.body.find(interno), std::string::npos) << r.body;
    escola.stop();
    EXPECT_EQ(escola.contagem(), kNada);
  }
}

// --- Invitations of one token at once, the school's database on the Firebird server ---

namespace {

constexpr int kJuntos = 8;

// The invitation of the i-th request: one token, a name of its own.
std::string convite(const std::string& token, int i) {
  return R"({"iToken":")" + token + R"(","nome":"Ana )" + std::to_string(i) + R"("})";
}

// Every answer is the first one's: 200 with the posted object, and no engine text.
void comoAPrimeira(const std::vector<HttpResult>& respostas, const std::string& token) {
  for (std::size_t i = 0; i < respostas.size(); ++i) {
    const HttpResult& r = respostas[i];
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "[" + convite(token, static_cast<int>(i)) + "]");
    for (const char* engine : {"violation", "PRIMARY", "PK_INDTOKEN", "conflict", "deadlock", "em uso"})
      EXPECT_EQ(r.body.find(engine), std::string::npos) << r.body;
  }
}

}  // namespace

TEST(TSMIndicacao, InvitationsWaitingForATokenAnotherConnectionStoresAnswerAsTheFirstAndLeaveOneRow) {
  if (apit8::testing::sm::tcpSemServidor()) GTEST_SKIP() << apit8::db::testing::kNoFirebirdServer;
  Convites c(Road::Tcp, "[Database]\nLockTimeoutSeconds=60\n");
  c.escola.get("Teste");  // the host runs before the invitations race
  apit8::db::Connection outra("Outra", c.escola.params());
  outra.setPooling(apit8::db::Pooling::Unpooled);
  outra.StartTransaction();
  outra.ExecSQL("insert into indtoken (itoken, nome) values ('ESPERA', 'de outra conexao')");

  std::vector<HttpResult> respostas;
  std::thread convites([&] {
    respostas = mo::aoMesmoTempo(kJuntos, [&](int i) { return c.escola.post("Indique", convite("ESPERA", i)); });
  });
  // Every invitation waits for the uncommitted token before the other connection commits (each
  // look on a connection of its own: the monitoring tables hold still within a transaction).
  const std::string esperando =
      "select count(*) from mon$statements where mon$state = 1 and mon$sql_text containing 'update or insert into ' || "
      "'indtoken'";
  auto emEspera = [&] { return std::stoi(apit8::db::testing::scalarOutside(c.escola.params(), esperando)); };
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (emEspera() < kJuntos && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(emEspera(), kJuntos);
  outra.Commit();
  convites.join();

  comoAPrimeira(respostas, "ESPERA");
  EXPECT_EQ(c.escola.scalar("select count(*) from indtoken where itoken = 'ESPERA'"), "1");
  EXPECT_EQ(c.escola.scalar("select nome from indtoken where itoken = 'ESPERA'").rfind("Ana ", 0), 0u);
  // The engine's words went to the log only.
  EXPECT_NE(c.escola.logText().find("PK_INDTOKEN"), std::string::npos);
}

TEST(TSMIndicacao, RoundsOfInvitationsOfANewTokenAtOnceAllAnswerOkAndStoreOneRow) {
  if (apit8::testing::sm::tcpSemServidor()) GTEST_SKIP() << apit8::db::testing::kNoFirebirdServer;
  constexpr int kRodadas = 5;
  Convites c(Road::Tcp);
  c.escola.get("Teste");
  for (int rodada = 0; rodada < kRodadas; ++rodada) {
    SCOPED_TRACE("round " + std::to_string(rodada));
    const std::string token = "NOVO-" + std::to_string(rodada);
    comoAPrimeira(mo::aoMesmoTempo(kJuntos, [&](int i) { return c.escola.post("Indique", convite(token, i)); }), token);
    EXPECT_EQ(c.escola.scalar("select count(*) from indtoken where itoken = '" + token + "'"), "1");
  }
  EXPECT_EQ(c.escola.scalar("select count(*) from indtoken"), std::to_string(1 + kRodadas));  // TK1 and one a round
}
