// The staff app's module TQuelar through real HTTP: login, profile, staff list and the monthly
// financial summary, on a fresh fixture database.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "enrolment/MOTestSupport.h"
#include "platform/json/Json.h"
#include "shared/uCrypto.h"

using namespace apit8::testing;
using apit8::testing::mo::EscolaMO;
namespace json = apit8::json;

namespace {

// The tests' own stored-password alphabets (each pair a swap of halves, so the substitution is
// its own inverse).
const std::string kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// Read position by position against kUpper, A and N trade places and so do 0 and 5, so encoding
// twice gives the text back. Both strings must keep the same length and the same set of
// characters.
const std::string kUpperCipher = "NOPQRSTUVWXYZABCDEFGHIJKLM5678901234";
const std::string kLower = "abcdefghijklmnopqrstuvwxyz";
const std::string kLowerCipher = "nopqrstuvwxyzabcdefghijklm";

// These must be the same four alphabets that gravada puts in the environment, otherwise the host
// could not match the passwords the fixture stores. The closing newline lets a caller append
// another section.
std::string cryptoIni() {
  return "[Crypto]\nUpperPlain=" + kUpper + "\nUpperCipher=" + kUpperCipher + "\nLowerPlain=" + kLower +
         "\nLowerCipher=" + kLowerCipher + "\n";
}

// The stored form of a password under those alphabets, by the module's own encoding.
std::string gravada(const std::string& senha) {
  // The encoding runs in the test's own process, which does not get the host's deploy text, so the
  // alphabets go into the environment before Crypto() is asked for. The last argument, 1, replaces
  // a value that is already set.
  setenv("APIT8_CRYPTO_UPPERPLAIN", kUpper.c_str(), 1);
  setenv("APIT8_CRYPTO_UPPERCIPHER", kUpperCipher.c_str(), 1);
  setenv("APIT8_CRYPTO_LOWERPLAIN", kLower.c_str(), 1);
  setenv("APIT8_CRYPTO_LOWERCIPHER", kLowerCipher.c_str(), 1);
  return apit8::TCrypto::Crypto().CriptoDecripto(senha);
}

// A capital, small letters and a digit: both alphabets take part, and the login cases can vary the
// case.
const std::string kSenha = "Segredo7";

// The year in UTC, which around New Year can differ from the local one. The sums still agree,
// because the rows and the request take the same value.
std::string anoAtual() {
  using namespace std::chrono;
  return std::to_string(int(year_month_day{floor<days>(system_clock::now())}.year()));
}

class Quelar {
 public:
  // A test's own deploy text goes after the alphabets. The three users share one encoded password,
  // so a refused login comes from the user's state or from what was typed, not from a different
  // stored value.
  explicit Quelar(const std::string& deployExtra = {}) : escola_({.deployExtra = cryptoIni() + deployExtra}) {
    escola_.exec("insert into cargo (codigo, descricao) values (7, 'Coordenação')");
    // 30: active with a staff record; 31: inactive; 32: active without a staff record.
    for (const auto& [codigo, email, ativo] : std::vector<std::tuple<int, std::string, std::string>>{
             {30, "pedro@escola.example", "S"}, {31, "lia@escola.example", "N"}, {32, "rui@escola.example", "S"}})
      escola_.exec("insert into usuario (codigo, nome, senha, email, ativo) values (" + std::to_string(codigo) +
                   ", 'U', '" + gravada(kSenha) + "', '" + email + "', '" + ativo + "')");
    // Staff code 300 differs from user code 30, so an answer shows which of the two it carries.
    escola_.exec("insert into funcionario (codigo, usuario, descricao, dtnascimento, dtadmissao, cargo, celular,"
                 " endereco, email, ativo) values (300, 30, 'Pedro Conceição', '1980-02-03', '2010-05-06', 7,"
                 " '71 99999-0000', 'Rua das Flores, 10', 'Pedro@Escola.example', 'S')");
    // Active as staff although user 31 is inactive: the login is refused, yet the staff list gives
    // "S".
    escola_.exec("insert into funcionario (codigo, usuario, descricao, ativo) values (310, 31, 'Lia Reis', 'S')");
    // ativo is 'S' but dtafast holds a past date, and the staff list answers "N" for this row.
    escola_.exec("insert into funcionario (codigo, usuario, descricao, ativo, dtafast) values (320, null, "
                 "'Ana Antiga', 'S', '2020-01-01')");
  }
  // A DataSnap path is class, method, then parameters. A POST runs the method with the prefix
  // "update", so post("Login") ends in updateLogin, the name the log shows.
  HttpResult get(const std::string& path) { return escola_.call("GET", "/datasnap/rest/TQuelar/" + path); }
  HttpResult post(const std::string& path, const std::string& body) {
    return escola_.call("POST", "/datasnap/rest/TQuelar/" + path, body);
  }
  EscolaMO& escola() { return escola_; }

 private:
  EscolaMO escola_;
};

// The JSON writer escapes the texts. Both keys are present even when a value is empty, so a body
// without the password has to be spelled out by the test.
std::string login(const std::string& usuario, const std::string& senha) {
  json::Value o = json::Value::object();
  o.add("Login", usuario);
  o.add("Senha", senha);
  return json::writePlain(o);
}

}  // namespace

TEST(TQuelar, LoginByCodeOrEMailIgnoresTheCaseAndTheBlanksOfThePassword) {
  Quelar q;
  struct Caso {
    std::string login, senha;
    int status;
    std::string corpo;
  };
  // One text for a wrong password, an inactive user, a missing staff record and an unknown user,
  // so the answer does not tell which it was.
  const std::string invalida = R"({"message":"Login e(ou) senha invalida!"})";
  for (const Caso& c : std::vector<Caso>{
           {"30", kSenha, 200, R"({"id":"300"})"},
           {"30", "  segredo7 ", 200, R"({"id":"300"})"},
           {"pedro@escola.example", "SEGREDO7", 200, R"({"id":"300"})"},
           {"30", "Segredo8", 400, invalida},
           {"31", kSenha, 400, invalida},                 // inactive user
           {"32", kSenha, 400, invalida},                 // no staff record
           {"ninguem@escola.example", "", 400, invalida},  // no such user
           {"99", "", 400, invalida},
       }) {
    HttpResult r = q.post("Login", login(c.login, c.senha));
    EXPECT_EQ(r.status, c.status) << c.login << " " << c.senha;
    EXPECT_EQ(r.body, c.corpo) << c.login << " " << c.senha;
  }
  // A login without "@" that is no whole number, and a body without the password.
  EXPECT_EQ(q.post("Login", login("pedro", kSenha)).status, 400);
  // A missing key is also 400, but its text is not compared here, unlike the refusals in the
  // table.
  EXPECT_EQ(q.post("Login", R"({"Login":"30"})").status, 400);

  const std::string log = q.escola().logText();
  EXPECT_NE(log.find("updateLogin 30: Login e(ou) senha invalida!"), std::string::npos) << log;
  // Neither the typed spellings nor the stored form may reach the log, which names just the login
  // and the reason.
  for (const std::string segredo : {kSenha, std::string("Segredo8"), std::string("segredo7"), gravada(kSenha)})
    EXPECT_EQ(log.find(segredo), std::string::npos) << segredo;
}

TEST(TQuelar, PerfilAnswersTheUpperCasedProfileAndUpdatePerfilStoresAsSent) {
  Quelar q;
  // The path takes the staff code, 300, not the user code 30.
  HttpResult r = q.get("Perfil/300");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(mo::chaves(r.body),
            (std::vector<std::string>{"NOME", "DTNASCIMENTO", "CARGO", "ADMISSAO", "TELEFONE", "ENDERECO", "EMAIL"}));
  const json::Value o = json::parse(r.body);
  // The accented letters must be raised too: "ção" becomes "ÇÃO", which a conversion of ASCII
  // letters alone would miss.
  EXPECT_EQ(o.find("NOME")->asText(), "PEDRO CONCEIÇÃO");
  EXPECT_EQ(o.find("DTNASCIMENTO")->asText(), "1980-02-03");
  EXPECT_EQ(o.find("CARGO")->asText(), "COORDENAÇÃO");
  EXPECT_EQ(o.find("ADMISSAO")->asText(), "2010-05-06");
  EXPECT_EQ(o.find("EMAIL")->asText(), "PEDRO@ESCOLA.EXAMPLE");

  EXPECT_EQ(q.get("Perfil/999").status, 404);
  EXPECT_EQ(q.get("Perfil/abc").status, 500);

  // The answer is the profile read after the change, in capitals, while the table keeps the
  // e-mail's own case. The query below it tells the two apart.
  r = q.post("Perfil", R"({"id":"300","email":"Novo.Email@Escola.example","celular":"71 98888-1111"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body).find("EMAIL")->asText(), "NOVO.EMAIL@ESCOLA.EXAMPLE");
  EXPECT_EQ(json::parse(r.body).find("TELEFONE")->asText(), "71 98888-1111");
  EXPECT_EQ(q.escola().scalar("select email from funcionario where codigo = 300"), "Novo.Email@Escola.example");

  // Without "id" there is no row to change, and the e-mail stored a moment ago must survive.
  r = q.post("Perfil", R"({"email":"x@y.z","celular":"1"})");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(q.escola().scalar("select email from funcionario where codigo = 300"), "Novo.Email@Escola.example");
}

TEST(TQuelar, FuncionariosListsTheStaffByNameWithTheirState) {
  Quelar q;
  HttpResult r = q.get("Funcionarios");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            R"([{"CODIGO":"320","DESCRICAO":"Ana Antiga","ATIVO":"N","CARGO":""},)"
            R"({"CODIGO":"310","DESCRICAO":"Lia Reis","ATIVO":"S","CARGO":""},)"
            R"({"CODIGO":"300","DESCRICAO":"Pedro Concei\u00E7\u00E3o","ATIVO":"S","CARGO":"Coordena\u00E7\u00E3o"}])");
}

TEST(TQuelar, ValoresSumsTheMonthsOfTheSchoolsCompany) {
  Quelar q;
  const std::string ano = anoAtual();
  // March: paid 1234.50 and 100 (company 1), unpaid 300 due; 999 of company 2; expenses 200 (one
  // counted, the others excluded: a receivable, an origin transfer, a linked instalment).
  int id = 9000;
  // `baixa` is SQL text, either the word null or a date with its quotes. An unpaid instalment gets
  // a null valpago, a paid one its full value. Ids run from 9001.
  auto parcela = [&](int empresa, const std::string& venc, const std::string& baixa, const std::string& valor) {
    q.escola().exec("insert into financeiro (id_financeiro, codigo, ano, parcela, itemdeconsumo, dtvencimento, dtbaixa,"
                    " valtitulo, valpago, id_empresaescola) values (" + std::to_string(++id) + ", 101, '" + ano +
                    "', '03', 0, '" + venc + "', " + baixa + ", " + valor + ", " +
                    (baixa == "null" ? std::string("null") : valor) + ", " + std::to_string(empresa) + ")");
  };
  parcela(1, ano + "-03-10", "'" + ano + "-03-11'", "1234.50");
  // Due in February but paid in March, so it counts in March: 1234.50 + 100 = 1334.50.
  parcela(1, ano + "-02-10", "'" + ano + "-03-05'", "100");
  // Unpaid, so it counts in the month it falls due.
  parcela(1, ano + "-03-20", "null", "300");
  parcela(2, ano + "-03-10", "'" + ano + "-03-11'", "999");
  q.escola().exec("insert into clientefornecedor (codigo, descricao, cd) values (1, 'LUZ', 'D')");
  q.escola().exec("insert into clientefornecedor (codigo, descricao, cd) values (2, 'CLIENTE', 'C')");
  // `extra` and `valores` are appended to the column list and the value list. Each starts with a
  // comma, and they must name equally many items. Ids continue the counter of `parcela`.
  auto titulo = [&](int cf, int empresa, const std::string& extra, const std::string& valores) {
    q.escola().exec("insert into titulo (codigo, clientefornecedor, dtbaixa, valorpago, empresaciclo" + extra +
                    ") values (" + std::to_string(++id) + ", " + std::to_string(cf) + ", '" + ano + "-03-15', 200, " +
                    std::to_string(empresa) + valores + ")");
  };
  titulo(1, 1, "", "");
  titulo(2, 1, "", "");
  titulo(1, 1, ", transferencia, transftituloorigem", ", 'S', 5");
  // 9001 is the first instalment made above, so this title is the linked one that is left out.
  titulo(1, 1, ", id_financeiro", ", 9001");
  // Ignored at first, then the one expense counted when the school changes to the second company.
  titulo(1, 2, "", "");

  // Checks that the year has twelve entries and returns month i, counted from 1, as text, so the
  // order of the keys is compared too.
  auto mes = [&](const std::string& a, int i) {
    HttpResult r = q.get("valores/" + a);
    EXPECT_EQ(r.status, 200) << r.body;
    const json::Value lista = json::parse(r.body);
    EXPECT_EQ(lista.size(), 12u) << r.body;
    return json::writePlain(lista[std::size_t(i - 1)]);
  };
  // The balance is received less spent, 1334.50 - 200 = 1134.50. The unpaid 300 does not enter it.
  EXPECT_EQ(mes(ano, 3),
            R"({"id":"3","descricao":"Março","adimplencia":"1.334,50","inadimplencia":"300,00",)"
            R"("despesa":"200,00","saldo":"1.134,50"})");
  EXPECT_EQ(mes(ano, 4),
            R"({"id":"4","descricao":"Abril","adimplencia":"0,00","inadimplencia":"0,00","despesa":"0,00","saldo":"0,00"})");
  // A year without movements: twelve months of zeros.
  HttpResult vazio = q.get("valores/1999");
  const json::Value lista = json::parse(vazio.body);
  ASSERT_EQ(lista.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(lista[i].find("id")->asText(), std::to_string(i + 1));
    for (const char* k : {"adimplencia", "inadimplencia", "despesa", "saldo"}) EXPECT_EQ(lista[i].find(k)->asText(), "0,00");
  }
  // School 133 counts the second company.
  q.escola().exec("update config set codigo = 133");
  // With the second company the same month gives 999 - 200 = 799, and the 300 due to the first
  // company disappears.
  EXPECT_EQ(mes(ano, 3),
            R"({"id":"3","descricao":"Março","adimplencia":"999,00","inadimplencia":"0,00",)"
            R"("despesa":"200,00","saldo":"799,00"})");
  EXPECT_EQ(q.get("valores/abc").status, 500);
}

TEST(TQuelar, AnAccountOfTheStaffAppReachesNoOtherClass) {
  // The account may use one class, TQuelar. The requests below pass its credentials themselves,
  // because get() does not take any.
  Quelar q(deployWithAccount("quelar", "senha-do-app", "TQuelar"));
  const Credentials app{"quelar", "senha-do-app"};
  EXPECT_EQ(q.escola().host().request("GET", "/datasnap/rest/TQuelar/Funcionarios", {}, app).status, 200);
  // The credentials are valid, so the refusal is 403, a matter of permission.
  EXPECT_EQ(q.escola().host().request("GET", "/datasnap/rest/TSM/Teste", {}, app).status, 403);
  EXPECT_EQ(q.escola().host().request("GET", "/datasnap/rest/TKelvo/Clientes", {}, app).status, 403);
}
