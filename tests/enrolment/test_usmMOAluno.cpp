// The student's dashboard through apit8-host: the registration record and its flags, the first
// instalments with their money texts, the plan, the persons, the full-time plans of the second
// database, the files of the document folder and the obstacles to re-enrolment.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "MOTestSupport.h"
#include "platform/format/Base64.h"
#include "platform/json/Json.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::mo;

namespace {

json::Value corpo(const HttpResult& r) { return json::parse(r.body); }

// The dashboard of a student (the one object of the answer).
json::Value painel(EscolaMO& escola, int codigo) {
  const HttpResult r = escola.post("Aluno", R"({"Codigo":")" + std::to_string(codigo) + R"("})");
  EXPECT_EQ(r.status, 200) << codigo << ": " << r.body;
  const json::Value v = corpo(r);
  EXPECT_TRUE(v.isArray() && v.size() == 1) << r.body;
  return v.isArray() && v.size() == 1 ? v[0] : json::Value::object();
}

std::string membro(const json::Value& o, const std::string& nome) {
  const json::Value* v = o.find(nome);
  return v ? v->asText() : "(ausente)";
}

// A member that holds JSON text, read a second time.
json::Value interno(const json::Value& o, const std::string& nome) {
  const json::Value* v = o.find(nome);
  EXPECT_TRUE(v && v->isString()) << nome;
  return v && v->isString() ? json::parse(v->stringValue()) : json::Value();
}

void escrever(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ano() { return anoRematricula(); }
std::string anoAnterior() { return std::to_string(std::stoi(anoRematricula()) - 1); }

const std::vector<std::string> kRegistro = {
    "ENDERECO",   "COMPLEMENTO", "NUMERO",     "CEP",        "BAIRRO",         "MUNICIPIO",   "TELEFONER", "CELULAR",
    "DOCUMENTO",  "RG",          "TEMDEBITO",  "TEMLETIVO",  "ISMATRICULADO",  "ISPAGO",      "MODULOPAGO", "TEMFIN",
    "QTEDEBITO",  "TEMREMATRICULA", "RES",     "DOCRES",     "RGRES",          "COBCEP",      "COBENDERECO", "COBNUMERO",
    "COBMUNICIPIO", "COBBAIRRO", "EMAILRES",   "TELRES",     "ID_PAI",         "ID_MAE",      "DESCRICAO", "CODIGO",
    "ANO",        "ESCOLA",      "SAIDA",      "ATIVIDADE1", "ATIVIDADE2",     "ATIVIDADE3",  "ATIVIDADE4"};

std::vector<std::string> comFinal(std::vector<std::string> chaves, const std::vector<std::string>& final) {
  chaves.insert(chaves.end(), final.begin(), final.end());
  return chaves;
}

const std::vector<std::string> kFinal = {"contrato_filename",          "contrato_base64",
                                         "contrato_assinado",          "contrato_integral_assinado",
                                         "contrato_clubinho_assinado", "termo_imagem_assinado",
                                         "saida",                      "msgDefault",
                                         "mensagens"};

}  // namespace

TEST(MOAluno, AnUnknownStudentIs404AndAKeyInAnotherCasingIs400) {
  EscolaMO escola;
  escola.aluno({.codigo = 101});
  EXPECT_EQ(escola.post("Aluno", R"({"Codigo":"999"})").status, 404);
  struct Case {
    const char* body;
    const char* message;
  };
  const Case cases[] = {
      {R"({"codigo":"101"})", "Chave \"Codigo\" não encontrada no registro"},
      {R"([{"Codigo":"101"}])", "Tipo inválido: o corpo da requisição não é um objeto JSON"},
      {R"({"Codigo":"101 or 1=1"})", "O valor \"101 or 1=1\" da chave \"Codigo\" não é um número inteiro"},
  };
  for (const Case& c : cases) {
    const HttpResult r = escola.post("Aluno", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(corpo(r).find("message")->asText(), c.message) << c.body;
  }
  EXPECT_NE(escola.logText().find("Chave \"Codigo\" não encontrada no registro"), std::string::npos);
  EXPECT_EQ(escola.post("Aluno", R"({"Codigo":101})").status, 200);  // a number reads as its digits
}

TEST(MOAluno, AStudentWithoutAYearRowGetsEmptyInstalmentsAndPlan) {
  EscolaMO escola({.segundoBanco = false});
  escola.aluno({.codigo = 101, .nome = "ANA", .comLetivo = false});
  escola.exec("update aluno set cnpf = '123456789', cnpfdv = '01', rg = '998877', endereco = 'Rua A' where codigo = 101");
  escola.exec("insert into saidadoaluno (codigo, descricao) values (2, 'SOZINHO')");
  escola.exec("insert into saidadoaluno (codigo, descricao) values (1, 'COM OS PAIS')");

  const HttpResult r = escola.post("Aluno", R"({"Codigo":"101"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  const json::Value p = corpo(r)[0];
  EXPECT_EQ(chaves(json::writePlain(p)), comFinal(comFinal(kRegistro, {"FINANCEIRO", "PLANO"}), kFinal));
  for (std::size_t i = 0; i < kRegistro.size(); ++i) EXPECT_TRUE(p.members()[i].value.isString()) << kRegistro[i];

  EXPECT_EQ(membro(p, "DOCUMENTO"), "12345678901");
  EXPECT_EQ(membro(p, "RG"), "998877");
  EXPECT_EQ(membro(p, "ENDERECO"), "Rua A");
  EXPECT_EQ(membro(p, "DESCRICAO"), "ANA");
  EXPECT_EQ(membro(p, "CODIGO"), "101");
  EXPECT_EQ(membro(p, "ANO"), ano());
  EXPECT_EQ(membro(p, "ESCOLA"), "1");
  EXPECT_EQ(membro(p, "TEMLETIVO"), "N");
  EXPECT_EQ(membro(p, "SAIDA"), "");
  EXPECT_EQ(membro(p, "FINANCEIRO"), "[]");
  EXPECT_EQ(membro(p, "PLANO"), R"({"ID":"","ANO":"","DESCRICAO":"","CICLO":"","TURNO":""})");
  EXPECT_EQ(p.find("integral"), nullptr);
  EXPECT_TRUE(p.find("contrato_filename")->isNull());
  EXPECT_TRUE(p.find("contrato_base64")->isNull());
  for (const char* k : {"contrato_assinado", "contrato_integral_assinado", "contrato_clubinho_assinado",
                        "termo_imagem_assinado"}) {
    ASSERT_TRUE(p.find(k)->isBoolean()) << k;
    EXPECT_FALSE(p.find(k)->asBoolean()) << k;
  }
  EXPECT_EQ(json::writePlain(*p.find("saida")),
            R"([{"CODIGO":"1","DESCRICAO":"COM OS PAIS"},{"CODIGO":"2","DESCRICAO":"SOZINHO"}])");
  EXPECT_EQ(membro(p, "msgDefault"), "Entre em contato com a instituição de ensino.");
  EXPECT_EQ(json::writePlain(*p.find("mensagens")),
            R"([{"descricao":"Capacidade do curso esgotada, vagas indisponível neste momento!"}])");
  // The escaped writer: no byte above 127 in the body.
  for (unsigned char c : r.body) ASSERT_LT(c, 128u);
}

TEST(MOAluno, FirstInstalmentsCarryMoneyTextsAndTheAmountToPay) {
  EscolaMO escola;
  escola.exec("insert into curso (id, codigo, descricao, descricaodoc, turno, ciclo) values "
              "(1, '5ANO', '5º ano', null, 'M', '2')");
  escola.plano({.id = 7, .mensalidades = {{"03", "1234.50"}, {"02", "1234.50"}, {"01", "500.00", 5}}});
  escola.aluno({.codigo = 101, .idCursoMensalidade = 7});
  escola.exec("insert into alunoconsumo (codigo, descricao) values (0, 'Mensalidade')");
  escola.exec("insert into empresaescola (id, descricao, cnpj) values (1, 'ESCOLA LTDA', '12345678000199')");
  escola.exec("insert into contacorrente (codigo, banco, agencia, conta, contadv, diasparadevolucao, chavepix) "
              "values (3, '001', '1234', '98765', 'X', null, 'pix@escola.example')");
  const int id = escola.parcela({.aluno = 101, .parcela = "02", .valor = "1234.50"});
  escola.exec("update financeiro set id_empresaescola = 1, contacorrente = 3, icdescricaoaux = '  ' where id_financeiro = " +
              std::to_string(id));
  escola.exec("insert into fx_desconto (id_financeiro, valor) values (" + std::to_string(id) + ", 34.50)");
  const int grande = escola.parcela({.aluno = 101, .parcela = "02", .itemDeConsumo = 4, .valor = "1234567.89",
                                     .baixa = hojeMais(-1)});
  escola.exec("update financeiro set icdescricaoaux = 'material didático' where id_financeiro = " +
              std::to_string(grande));
  escola.parcela({.aluno = 101, .parcela = "01", .valor = "10.00"});  // not the plan's first tuition instalment
  escola.parcela({.aluno = 101, .ano = anoAnterior(), .parcela = "02"});

  const json::Value p = painel(escola, 101);
  const json::Value fin = interno(p, "FINANCEIRO");
  ASSERT_EQ(fin.size(), 2u) << json::writePlain(fin);
  EXPECT_EQ(chaves(json::writePlain(fin[0])),
            (std::vector<std::string>{"ID", "DIC", "DTVENC", "VALOR", "DESCONTO", "STATUS", "CNPJ", "MATRICULA",
                                      "VAL5PERC", "VALPAGO", "REGISTRADO", "BANCO", "AGENCIA", "CONTA", "VALIDADE",
                                      "JUROS", "MULTA", "CHAVE", "APAGAR"}));
  using Esperado = std::vector<std::pair<std::string, std::string>>;
  const Esperado primeira = {
      {"ID", std::to_string(id)}, {"DIC", "MENSALIDADE"}, {"VALOR", "1.234,50"}, {"DESCONTO", "34,50"},
      {"APAGAR", "1.200,00"},
      {"VAL5PERC", "1.172,77"},  // less 61,73
      {"VALPAGO", "0,00"},
      {"JUROS", "0,41"},   // 1.234,50 / 100 x 0,0333
      {"MULTA", "24,69"},  // 2 per cent
      {"STATUS", "PENDENTE"}, {"MATRICULA", "S"}, {"CNPJ", "12345678000199"}, {"BANCO", "001"}, {"AGENCIA", "1234"},
      {"CONTA", "98765X"}, {"VALIDADE", "0"}, {"CHAVE", "pix@escola.example"}, {"REGISTRADO", "N"}};
  const Esperado segunda = {
      {"ID", std::to_string(grande)},  // an identifier is never money
      {"DIC", "MATERIAL DIDÁTICO"}, {"VALOR", "1.234.567,89"}, {"VALPAGO", "1.234.567,89"}, {"DESCONTO", "0,00"},
      {"APAGAR", "1.234.567,89"}, {"STATUS", "PAGO"}, {"MATRICULA", "N"}};
  for (const auto& [k, v] : primeira) EXPECT_EQ(membro(fin[0], k), v) << k;
  for (const auto& [k, v] : segunda) EXPECT_EQ(membro(fin[1], k), v) << k;

  // The plan of the year row, with its course.
  EXPECT_EQ(json::writePlain(interno(p, "PLANO")),
            R"({"ID":"101","ANO":")" + ano() + R"(","DESCRICAO":"5º ANO","CICLO":"FUNDAMENTAL 1","TURNO":"MATUTINO"})");
  // Inside the string the text was escaped once already: its accents are \u escapes.
  EXPECT_NE(json::writePlain(*p.find("PLANO")).find(R"(5\\u00BA ANO)"), std::string::npos);
}

TEST(MOAluno, EachPersonIsAMemberAndTwoContractingPartiesGiveTwoMembers) {
  EscolaMO escola;
  escola.aluno({.codigo = 101});
  escola.contratante({.id = 501, .aluno = 101, .nome = "MARIA"});
  escola.contratante({.id = 502, .aluno = 101, .nome = "JOSÉ"});
  escola.contratante({.id = 503, .aluno = 101, .ano = anoAnterior(), .nome = "ANTIGO"});
  escola.exec("insert into municipio (codigo, descricao) values (9, 'SALVADOR')");
  escola.exec("insert into bairro (codigo, descricao, id_municipio) values (8, 'BARRA', 9)");
  escola.exec("insert into pessoa (id, descricao, dtnasc, id_bairro) values (601, 'PAI DA ANA', '1980-02-03', 8)");
  escola.exec("insert into pessoa (id, descricao) values (602, 'MÃE DA ANA')");
  escola.exec("insert into alunorespped (matricula, ano, id_pessoa) values (101, '" + anoAnterior() + "', 602)");
  escola.exec("update aluno set id_pai = 601, id_mae = 602 where codigo = 101");
  escola.aluno({.codigo = 102, .nome = "SEM NINGUÉM"});
  escola.exec("update aluno set id_pai = 999 where codigo = 102");  // no such person: no member

  const HttpResult r = escola.post("Aluno", R"({"Codigo":"101"})");
  ASSERT_EQ(r.status, 200);
  // The reader keeps the first of two equal keys: the repeated members are seen in the raw body.
  std::vector<std::string> pessoas;
  const std::regex membroPessoa(R"re("(CONTRATANTE|RESPPED|PAI|MAE)":"\{\\"TAGSTRING)re");
  for (std::sregex_iterator i(r.body.begin(), r.body.end(), membroPessoa), fim; i != fim; ++i)
    pessoas.push_back((*i)[1]);
  EXPECT_EQ(pessoas, (std::vector<std::string>{"CONTRATANTE", "CONTRATANTE", "RESPPED", "PAI", "MAE"})) << r.body;
  const std::size_t maria = r.body.find(R"("CONTRATANTE":"{\"TAGSTRING\":\"CONTRATANTE\",\"DESCRICAO\":\"MARIA\")");
  const std::size_t jose = r.body.find(R"("CONTRATANTE":"{\"TAGSTRING\":\"CONTRATANTE\",\"DESCRICAO\":\"JOS\\u00C9\")");  // escaped twice
  EXPECT_NE(maria, std::string::npos) << r.body;
  EXPECT_NE(jose, std::string::npos) << r.body;
  EXPECT_LT(maria, jose);

  const json::Value p = corpo(r)[0];
  const json::Value pai = interno(p, "PAI");
  EXPECT_EQ(chaves(json::writePlain(pai)),
            (std::vector<std::string>{"TAGSTRING", "DESCRICAO", "ENDERECO", "COMPLEMENTO", "NUMERO", "CEP", "BAIRRO",
                                      "MUNICIPIO", "TELEFONER", "CELULAR1", "CELULAR2", "EMAIL", "EMAIL2", "DOCUMENTO",
                                      "RG", "DTNASC", "ID", "DDD"}));
  EXPECT_EQ(membro(pai, "DTNASC"), "03/02/1980");
  EXPECT_EQ(membro(pai, "BAIRRO"), "BARRA");
  EXPECT_EQ(membro(pai, "MUNICIPIO"), "SALVADOR");
  EXPECT_EQ(membro(pai, "ID"), "601");
  EXPECT_EQ(membro(interno(p, "MAE"), "DESCRICAO"), "MÃE DA ANA");
  EXPECT_EQ(membro(interno(p, "RESPPED"), "ID"), "602");

  for (const std::string& k : chaves(json::writePlain(painel(escola, 102))))
    EXPECT_TRUE(k != "CONTRATANTE" && k != "RESPPED" && k != "PAI" && k != "MAE") << k;
}

TEST(MOAluno, TheSecondDatabaseGivesTheFullTimePlansAndTheSignedFullTimeContract) {
  EscolaMO escola;
  escola.aluno({.codigo = 101, .nome = "ANA CLARA"});
  escola.aluno({.codigo = 102, .nome = "BRUNO"});
  escola.aluno({.codigo = 103, .nome = "CAIO"});
  escola.aluno({.codigo = 7, .nome = "ANA CLARA", .curso = "INT5", .idCursoMensalidade = 21}, Banco::Segundo);
  escola.aluno({.codigo = 8, .nome = "CAIO"}, Banco::Segundo);
  escola.aluno({.codigo = 9, .nome = "CAIO"}, Banco::Segundo);
  escola.plano({.id = 20, .descricao = "INTEGRAL 5 DIAS", .curso = "INT5"}, Banco::Segundo);
  escola.plano({.id = 21, .descricao = "INTEGRAL 4 DIAS - B", .curso = "INT5"}, Banco::Segundo);
  escola.plano({.id = 22, .descricao = "OUTRO CURSO", .curso = "5ANO"}, Banco::Segundo);
  escola.plano({.id = 23, .descricao = "OUTRO ANO", .ano = anoAnterior(), .curso = "INT5"}, Banco::Segundo);
  const std::string assinado = ano() + " CONTRATO TEMPO INTEGRAL BILINGUE - 4 DIAS-7-" + ano() + "_assinado.pdf";

  json::Value p = painel(escola, 101);
  EXPECT_EQ(membro(p, "integral"), R"([{"id":"20","descricao":"INTEGRAL 5 DIAS","selected":false},)"
                                   R"({"id":"21","descricao":"INTEGRAL 4 DIAS - B","selected":true}])");
  const std::vector<std::string> k = chaves(json::writePlain(p));
  EXPECT_EQ(std::vector<std::string>(k.end() - 10, k.end() - 9), std::vector<std::string>{"integral"});
  EXPECT_FALSE(p.find("contrato_integral_assinado")->asBoolean());
  escrever(escola.temp() / assinado, "%PDF integral");
  EXPECT_TRUE(painel(escola, 101).find("contrato_integral_assinado")->asBoolean());
  EXPECT_EQ(membro(painel(escola, 102), "integral"), "[]");  // not in the second database

  // A name of two students there, and a second database that is configured but down: 400.
  HttpResult r = escola.post("Aluno", R"({"Codigo":"103"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(corpo(r).find("message")->asText(), "O nome \"CAIO\" é de 2 alunos no segundo banco de dados");
  escola.apiIni("[DADOS]\nServer=\nDatabase=" + escola.params().database + "\nTemp=" + escola.temp().string() +
                "\n[BD002]\nServer=\nDatabase=" + (escola.temp() / "fora.fdb").string() + "\n");
  r = escola.post("Aluno", R"({"Codigo":"101"})");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_NE(escola.logText().find("BD002:"), std::string::npos);
}

TEST(MOAluno, ContractAndSignedFilesInTheDocumentFolderShowUpInAnyLetterCase) {
  EscolaMO escola({.segundoBanco = false});
  escola.exec("update config set codigo = 55");
  escola.aluno({.codigo = 101});
  const std::string bytes = std::string("%PDF-1.4\n\x00\xff\x80 contrato", 22);
  escrever(escola.temp() / ("Contrato-101-" + ano() + ".pdf"), bytes);
  escrever(escola.temp() / ("contrato-101-" + ano() + "_ASSINADO.pdf"), "x");
  escrever(escola.temp() / ("termodeimagem-101-" + ano() + "_assinado.pdf"), "x");
  escrever(escola.temp() / ("contrato_clubinho-101-" + anoAnterior() + "_assinado.pdf"), "x");  // another year

  const json::Value p = painel(escola, 101);
  EXPECT_EQ(membro(p, "contrato_filename"), "contrato-55-101-" + ano() + ".pdf");
  EXPECT_EQ(format::Base64Decode(membro(p, "contrato_base64")), bytes);
  EXPECT_TRUE(p.find("contrato_assinado")->asBoolean());
  EXPECT_TRUE(p.find("termo_imagem_assinado")->asBoolean());
  EXPECT_FALSE(p.find("contrato_clubinho_assinado")->asBoolean());
  EXPECT_FALSE(p.find("contrato_integral_assinado")->asBoolean());
}

// Each flag over small seeded rows: one student per case, the school's code where a rule has one.
TEST(MOAluno, TheFlagsOfTheRegistrationRecord) {
  EscolaMO escola({.segundoBanco = false});
  escola.exec("update config set ic_prematricula = 7");
  struct Case {
    const char* what;
    const char* flag;  // a key of the record, or "REGISTRADO" of the first instalment
    std::function<void(EscolaMO&, int)> seed;
    const char* expected;
    int escola = 1;
  };
  const std::string hoje = hojeMais(0);
  auto parcela = [](Parcela p) {
    return [p](EscolaMO& e, int c) {
      Parcela q = p;
      q.aluno = c;
      e.parcela(q);
    };
  };
  auto bloqueio = [](std::vector<const char*> bds) {
    return [bds](EscolaMO& e, int c) {
      for (const char* bd : bds) {
        const std::string id = e.scalar("select coalesce(max(id), 0) + 1 from bloqueiopedagogico");
        e.exec("update or insert into motivobloqueiopedagogico (id, descricao, bd) values (" + id + ", 'm', '" + bd +
               "') matching (id)");
        e.exec("insert into bloqueiopedagogico (id, matricula, id_motivobloqueiopedagogico) values (" + id + ", " +
               std::to_string(c) + ", " + id + ")");
      }
    };
  };
  auto log = [](std::string operador, std::string anoLog, std::string operacao, std::string obs) {
    return [=](EscolaMO& e, int c) {
      e.exec("insert into log (operador, data, matricula, operacao, obs, tag, ano) values (" + operador +
             ", current_date, " + std::to_string(c) + ", '" + operacao + "', '" + obs + "', '000000', '" + anoLog +
             "')");
    };
  };
  // The instalment's bank number is the student's code and a check digit "9"; the registration
  // row has that number, or the number without its last character, or none.
  enum Numero { Inteiro, SemDigito, Nenhum };
  auto remessa = [](Numero numero, std::string registrado) {
    return [=](EscolaMO& e, int c) {
      const int id = e.parcela({.aluno = c});
      e.exec("update financeiro set nnro = '" + std::to_string(c) + "9' where id_financeiro = " + std::to_string(id));
      const std::string nnro = std::to_string(c) + (numero == Inteiro ? "9" : "");
      if (numero != Nenhum)
        e.exec("insert into financeiroremessa (idfinanceiro, nnro, registrado) values (" + std::to_string(id) + ", '" +
               nnro + "', '" + registrado + "')");
    };
  };
  auto nada = [](EscolaMO&, int) {};
  auto ambos = [](auto a, auto b) { return [=](EscolaMO& e, int c) { a(e, c); b(e, c); }; };

  const Case cases[] = {
      {"no instalment", "TEMDEBITO", nada, "N"},
      {"unpaid, due yesterday", "TEMDEBITO", parcela({.vencimento = hojeMais(-1)}), "S"},
      {"unpaid, due today", "TEMDEBITO", parcela({.vencimento = hoje}), "N"},
      {"paid, due yesterday", "TEMDEBITO", parcela({.vencimento = hojeMais(-1), .baixa = hojeMais(-2)}), "N"},
      {"full grant, due yesterday", "TEMDEBITO", parcela({.vencimento = hojeMais(-1), .bolsa = "100"}), "N"},
      {"half grant, due yesterday", "TEMDEBITO", parcela({.vencimento = hojeMais(-1), .bolsa = "50"}), "S"},
      {"latest block blocks", "TEMDEBITO", bloqueio({"L", "B"}), "S"},
      {"an older block blocked", "TEMDEBITO", bloqueio({"B", "L"}), "N"},
      {"unpaid 60 days overdue", "QTEDEBITO", parcela({.vencimento = hojeMais(-60)}), "1"},
      {"unpaid 59 days overdue", "QTEDEBITO", parcela({.vencimento = hojeMais(-59)}), "0"},
      {"agreement -1, 61 days overdue", "QTEDEBITO", parcela({.vencimento = hojeMais(-61), .acordo = -1}), "1"},
      {"under an agreement, not yet due", "QTEDEBITO", parcela({.vencimento = hojeMais(10), .acordo = 4}), "1"},
      {"under an agreement but paid", "QTEDEBITO", parcela({.vencimento = hojeMais(-90), .baixa = hoje, .acordo = 4}),
       "0"},
      {"another item, 90 days overdue", "QTEDEBITO", parcela({.itemDeConsumo = 3, .vencimento = hojeMais(-90)}), "0"},
      {"two that count", "QTEDEBITO",
       ambos(parcela({.parcela = "02", .vencimento = hojeMais(-70)}), parcela({.parcela = "03", .acordo = 0})), "2"},
      {"first tuition instalment paid", "ISPAGO", parcela({.baixa = hoje}), "S"},
      {"instalment \"1\" paid", "ISPAGO", parcela({.parcela = "1", .baixa = hoje}), "S"},
      {"pre-enrolment fee paid", "ISPAGO", parcela({.itemDeConsumo = 7, .baixa = hoje}), "S"},
      {"second instalment paid", "ISPAGO", parcela({.parcela = "02", .baixa = hoje}), "N"},
      {"first instalment unpaid", "ISPAGO", parcela({}), "N"},
      {"paid, the year before", "ISPAGO", parcela({.ano = anoAnterior(), .baixa = hoje}), "N"},
      {"a module paid", "ISPAGO", parcela({.itemDeConsumo = 3, .baixa = hoje}), "N"},
      {"a module paid", "MODULOPAGO", parcela({.itemDeConsumo = 3, .baixa = hoje}), "S"},
      {"tuition paid", "MODULOPAGO", parcela({.baixa = hoje}), "N"},
      {"an instalment of the year", "TEMFIN", parcela({}), "S"},
      {"only the year before", "TEMFIN", parcela({.ano = anoAnterior()}), "N"},
      {"confirmed online", "TEMREMATRICULA", log("1", ano(), "1", "REMATRICULA " + ano()), "S"},
      {"in lower case", "TEMREMATRICULA", log("1", ano(), "1", "rematricula online"), "S"},
      {"by another user", "TEMREMATRICULA", log("5", ano(), "1", "REMATRICULA"), "N"},
      {"of the year before", "TEMREMATRICULA", log("1", anoAnterior(), "1", "REMATRICULA"), "N"},
      {"another operation", "TEMREMATRICULA", log("1", ano(), "2", "REMATRICULA"), "N"},
      {"slip registered", "REGISTRADO", remessa(Inteiro, "S"), "S"},
      {"registered without the check digit", "REGISTRADO", remessa(SemDigito, "S"), "S"},
      {"refused by the bank", "REGISTRADO", remessa(Inteiro, "N"), "N"},
      {"never sent", "REGISTRADO", remessa(Nenhum, ""), "N"},
      {"school 148: unpaid of the re-enrolment year, overdue", "TEMDEBITO",
       parcela({.vencimento = hojeMais(-5)}), "N", 148},
      {"school 148: unpaid of another year, not yet due", "TEMDEBITO",
       parcela({.ano = anoAnterior(), .vencimento = hojeMais(5)}), "S", 148},
      {"school 174: every first instalment", "REGISTRADO", remessa(Nenhum, ""), "S", 174},
  };
  int codigo = 300;
  for (const Case& c : cases) {
    escola.aluno({.codigo = ++codigo, .nome = c.what});
    c.seed(escola, codigo);
  }
  int escolaAtual = 1;
  codigo = 300;
  for (const Case& c : cases) {
    ++codigo;
    if (c.escola != escolaAtual) {
      escola.exec("update config set codigo = " + std::to_string(c.escola));
      escolaAtual = c.escola;
    }
    const json::Value p = painel(escola, codigo);
    if (std::string(c.flag) == "REGISTRADO") {
      const json::Value fin = interno(p, "FINANCEIRO");
      ASSERT_EQ(fin.size(), 1u) << c.what;
      EXPECT_EQ(membro(fin[0], "REGISTRADO"), c.expected) << c.what;
    } else {
      EXPECT_EQ(membro(p, c.flag), c.expected) << c.what;
    }
  }
}

// Each obstacle alone, all four together, and none.
TEST(MOAluno, TheObstaclesToReEnrolment) {
  EscolaMO escola({.segundoBanco = false});
  escola.exec("insert into curso (id, codigo, descricao, vagas) values (1, '5ANO', '5º ano', 2)");
  escola.exec("insert into curso (id, codigo, descricao, vagas) values (2, '6ANO', '6º ano', 0)");
  // Two other students confirmed in course 1, one withdrawn: course 1 is full only with both.
  escola.aluno({.codigo = 901, .nome = "OUTRO 1", .confirmado = "S"});
  escola.aluno({.codigo = 902, .nome = "OUTRO 2", .idCurso = 2, .confirmado = "S"});
  escola.exec("insert into motivobloqueiopedagogico (id, descricao, bd) values (1, 'pedagógico', 'B')");

  const char* const usuario = "Informe o usuário da matrícula on-line";
  const char* const vagas = "Capacidade do curso esgotada, vagas indisponível neste momento!";
  const char* const bloqueado = "O aluno está bloqueado.";
  const char* const pendencias = "Existem algumas pendências que precisam ser resolvidas.";
  struct Case {
    const char* what;
    std::function<void(EscolaMO&, int)> seed;
    std::vector<std::string> expected;
    const char* conf14 = "1";
  };
  auto letivo = [](Aluno a) { return [a](EscolaMO& e, int c) mutable { a.codigo = c; e.aluno(a); }; };
  auto bloquear = [](EscolaMO& e, int c) {
    e.exec("insert into bloqueiopedagogico (id, matricula, id_motivobloqueiopedagogico) values (" + std::to_string(c) +
           ", " + std::to_string(c) + ", 1)");
  };
  const Case cases[] = {
      {"none", letivo({.idCurso = 2}), {}},
      {"no such online user", letivo({.idCurso = 2}), {usuario}, "77"},
      {"an online user that is no number", letivo({.idCurso = 2}), {usuario}, "WEB"},
      {"no year row", letivo({.comLetivo = false}), {vagas}},
      {"course full", letivo({.idCurso = 1}), {vagas}},
      {"blocked",
       [&](EscolaMO& e, int c) {
         e.aluno({.codigo = c, .idCurso = 2});
         bloquear(e, c);
       },
       {bloqueado}},
      {"an overdue instalment of an earlier year",
       [](EscolaMO& e, int c) {
         e.aluno({.codigo = c, .idCurso = 2});
         e.parcela({.aluno = c, .ano = "2001", .vencimento = "2001-03-10", .valor = "0.01"});
         e.parcela({.aluno = c, .vencimento = hojeMais(-3), .valor = "0.00"});  // nothing to pay
       },
       {pendencias}},
      {"all four",
       [&](EscolaMO& e, int c) {
         e.aluno({.codigo = c, .comLetivo = false});
         bloquear(e, c);
         e.parcela({.aluno = c, .vencimento = hojeMais(-1)});
       },
       {usuario, vagas, bloqueado, pendencias},
       "77"},
  };
  int codigo = 100;
  for (const Case& c : cases) c.seed(escola, ++codigo);
  // Course 1 has 2 places: 901 and 903 fill them (904 has left); course 2 has no limit.
  escola.aluno({.codigo = 903, .nome = "OUTRO 3", .confirmado = "S"});
  escola.aluno({.codigo = 904, .nome = "AFASTADO", .confirmado = "S"});
  escola.exec("update alunoletivo set dtafastamento = current_date where codigo = 904");
  codigo = 100;
  for (const Case& c : cases) {
    ++codigo;
    escola.exec(std::string("update conf set valor = '") + c.conf14 + "' where id = 14");
    std::vector<std::string> got;
    const json::Value p = painel(escola, codigo);
    for (const json::Value& m : p.find("mensagens")->items()) got.push_back(membro(m, "descricao"));
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(MOAluno, TheFourSchoolsWithAContactTextOfTheirOwn) {
  EscolaMO escola({.segundoBanco = false});
  escola.aluno({.codigo = 101});
  const std::string deploy = escola.host().folder() / "deploy.ini";
  {
    std::ofstream out(deploy, std::ios::app);
    out << "\n[ReEnrolment]\nContatoEscola23 = <p>Ligue para (71) 3333-0000.</p>\nContatoEscola92 =\n";
  }
  struct Case {
    int escola;
    const char* texto;
  };
  for (const Case& c : {Case{23, "<p>Ligue para (71) 3333-0000.</p>"},
                        Case{92, "Entre em contato com a instituição de ensino."},
                        Case{5, "Entre em contato com a instituição de ensino."}}) {
    escola.exec("update config set codigo = " + std::to_string(c.escola));
    EXPECT_EQ(membro(painel(escola, 101), "msgDefault"), c.texto) << c.escola;
  }
}
