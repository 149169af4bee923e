// Grade-sheet columns and rights, class grade sheets and grade entry through apit8-host, on a
// school with one course, one subject graded by a three-unit formula, a handful of grade columns
// and grade-entry windows set relative to today.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ProfessorTestSupport.h"
#include "platform/db/DbTestSupport.h"
#include "platform/json/Json.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::professor;

namespace {

constexpr int kUsuario = 20;
constexpr int kFuncionario = 21;
const char* const kDireito = "ALTNOT";  // the grade-change right's code of these tests

// --- Builders, one per kind of row ---------------------------------------------------------

struct Coluna {  // a row of apelidodocampo
  int id;
  std::string campo;
  std::string valor = "D";
  int grupo = 1;
  int ordem = 1;
  NullableText formato = "##0.0";
  NullableText ativo = "S";
  NullableText visivel = "S";
  NullableText apelido = std::nullopt;  // default: the column's name
};

void coluna(EscolaDeTeste& e, const Coluna& c) {
  e.exec("insert into apelidodocampo (id, campo, apelido, descricao, formato, valor, grupo, ordem, ativo, visivel) "
         "values (" + std::to_string(c.id) + ", " + lit(c.campo) + ", " + lit(c.apelido ? c.apelido : c.campo) + ", " +
         lit("Descrição de " + c.campo) + ", " + lit(c.formato) + ", " + lit(c.valor) + ", " +
         std::to_string(c.grupo) + ", " + std::to_string(c.ordem) + ", " + lit(c.ativo) + ", " + lit(c.visivel) + ")");
}

struct Janela {  // a row of digitacaonota
  int id = 1;
  std::optional<long long> und = -1;
  NullableText ciclo = std::nullopt;
  std::optional<long long> idCurso = 1;
  NullableText turma = std::nullopt;
  std::optional<long long> idDisciplina = std::nullopt;
  std::optional<long long> usuario = std::nullopt;
  std::optional<long long> idApelido = std::nullopt;
  std::string inicio = hojeMais(-1);
  std::string fim = hojeMais(1);
  NullableText ativo = "S";
};

void janela(EscolaDeTeste& e, const Janela& j) {
  e.exec("insert into digitacaonota (id, und, ciclo, id_curso, turma, id_disciplina, usuario, id_apelidodocampo, "
         "periodoi, periodof, ativo) values (" + std::to_string(j.id) + ", " + num(j.und) + ", " + lit(j.ciclo) + ", " +
         num(j.idCurso) + ", " + lit(j.turma) + ", " + num(j.idDisciplina) + ", " + num(j.usuario) + ", " +
         num(j.idApelido) + ", " + lit(j.inicio) + ", " + lit(j.fim) + ", " + lit(j.ativo) + ")");
}

// A complete formula record: three units of weight 1, assessments 0 to 2 averaged in each unit,
// the final mean the points divided by the weights; `mudar` replaces columns (SQL literals).
void formulaDeMedia(EscolaDeTeste& e, int codigo, const std::map<std::string, std::string>& mudar = {}) {
  std::map<std::string, std::string> c = {
      {"descricao", "'MÉDIA'"}, {"edtpeso1", "1"}, {"edtpeso2", "1"}, {"edtpeso3", "1"}, {"edtpeso4", "-1"},
      {"edtmedanual", "6"}, {"edtmedprovafinal", "5"}, {"edtmedrec", "5"},
      {"chkopdividirtotpontospelopeso", "'S'"}, {"cmbopprovafinal", "''"}, {"cmbopfatorprovafinal", "''"},
      {"edtfatorprovafinal", "-1"}, {"edtfatormediafinal", "-1"}, {"edtmedfinaligualadaaposrec", "-1"},
      {"cmbopmediaanual", "'Soma dos pesos mesmo que não tenha nota digitada'"}, {"cmbopmed1undantrec", "'D'"},
      {"cmboprec1und", "''"}, {"cmboprecuperacao", "''"}, {"cmb1cons", "''"}, {"cmb2cons", "''"},
      {"cmbconselhofinal", "''"}, {"cmbopfatormediafinal", "''"}, {"edtfator1", "-1"},
      {"chkmedanualarrend", "'N'"}, {"chkmediafinalarrend", "'N'"}, {"edtfatorrecuperacao", "-1"},
      {"chksemestre", "'N'"}, {"edtmfminimaapospf", "-1"}, {"cmbformula1semestre", "''"},
      {"cmbformula2semestre", "''"}, {"edtmed1semigualadaantesrec", "-1"}, {"edtmed1semigualadaaposrec", "-1"},
      {"edtmed2semigualadaantesrec", "-1"}, {"edtmed2semigualadaaposrec", "-1"}, {"cmbrec1sem", "''"},
      {"cmbrec2sem", "''"}, {"cmbopfatorrec1sem", "''"}, {"edtfatorrec1sem", "-1"}, {"cmbopfatormed1sem", "''"},
      {"edtfatormed1sem", "-1"}, {"cmb1conselhosemestre", "''"}, {"cmb2conselhosemestre", "''"},
      {"edtdivmfrec", "-1"}, {"mediarec", "-1"}};
  for (int u = 1; u <= 4; ++u) {
    c["edtfatormed" + std::to_string(u) + "und"] = "1";
    c["edtfatorrec" + std::to_string(u)] = "1";
    c["chknota" + std::to_string(u) + "arrend"] = "'N'";
  }
  for (int i = 0; i < 8; ++i) {
    c["cmbopva1" + std::to_string(i)] = "'+'";
    c["edtpe" + std::to_string(i)] = "1";
    c["chkva1" + std::to_string(i)] = i <= 2 ? "'S'" : "'N'";
  }
  for (const auto& [k, v] : mudar) c[k] = v;
  std::string cols = "codigo", vals = std::to_string(codigo);
  for (const auto& [k, v] : c) cols += ", " + k, vals += ", " + v;
  e.exec("insert into formcalcmedia3 (" + cols + ") values (" + vals + ")");
}

// One posted cell of grade entry.
struct Celula {
  int codigo;
  std::string campo;
  std::string valor;
  std::string tpcampo = "D";
  std::string formato = "##0.0";
  int formula = 1;
  std::string disciplina = "POR";
  int usuario = kUsuario;
};

std::string celulas(const std::vector<Celula>& cs) {
  json::Value a = json::Value::array();
  for (const Celula& c : cs) {
    json::Value o = json::Value::object();
    o.add("CODIGO", std::to_string(c.codigo));
    o.add("FORMULAMEDIA", std::to_string(c.formula));
    o.add("DISCIPLINA", c.disciplina);
    o.add("IDCURSO", "1");
    o.add("USUARIO", std::to_string(c.usuario));
    o.add("TPCLIENTE", "1");
    o.add("CAMPO", c.campo);
    o.add("VALOR", c.valor);
    o.add("FORMATO", c.formato);
    o.add("TPCAMPO", c.tpcampo);
    o.add("NC", "N");
    o.add("ANO", anoAtual());
    a.push(std::move(o));
  }
  return json::writePlain(a);
}

// The cells of one student: typed VA10 and VA11, and the computed fields the app shows.
std::vector<Celula> linhaDoAluno(int codigo, const std::string& va10, const std::string& va11) {
  return {{codigo, "VA10", va10},
          {codigo, "VA11", va11},
          {codigo, "NOTA1", "", "C"},
          {codigo, "GMEDIAFINAL", "", "C"},
          {codigo, "GRESULTADO", "", "C", "@"}};
}

// The school: teacher 20 (employee 21) of course 1 "5ANO" (cycle 2), class A, subject 1 POR with
// formula 1; students 101, 102, 103 in class A and 104 in class B.
void semear(EscolaDeTeste& e) {
  Professor p;
  p.usuario = kUsuario, p.funcionario = kFuncionario;
  e.professor(p);
  e.curso({.id = 1, .codigo = "5ANO", .descricao = "5º Ano"});
  e.disciplina({.id = 1, .codigo = "POR", .descricao = "LÍNGUA PORTUGUESA"});
  formulaDeMedia(e, 1);
  e.cursoDisciplina({.id = 1, .idCurso = 1, .disciplina = "POR", .idDisciplina = 1, .formula = 1});
  e.atribuirCurso(kFuncionario, 1, "5ANO", "A");
  e.atribuirDisciplina(kFuncionario, 1);
  e.aluno(101, "ANA LIMA");
  e.aluno(102, "BRUNO REIS");
  e.aluno(103, "CAIO MOTA");
  e.aluno(104, "DORA DIAS");
  e.matricula({.aluno = 101, .nro = "001"});
  e.matricula({.aluno = 102, .nro = "002"});
  e.matricula({.aluno = 103, .nro = "003"});
  e.matricula({.aluno = 104, .turma = "B", .nro = "004"});

  coluna(e, {.id = 1, .campo = "VA10", .ordem = 1});
  coluna(e, {.id = 2, .campo = "VA11", .ordem = 2});
  coluna(e, {.id = 3, .campo = "FALTA1", .ordem = 3, .formato = "##"});
  coluna(e, {.id = 4, .campo = "VA20", .grupo = 2, .ordem = 1});
  coluna(e, {.id = 5, .campo = "RECUPERACAO", .grupo = 5, .ordem = 1});
  coluna(e, {.id = 6, .campo = "VA10REC", .ordem = 4, .visivel = "N"});
  coluna(e, {.id = 10, .campo = "NOTA1", .valor = "C", .ordem = 9});
  coluna(e, {.id = 11, .campo = "NOTA2", .valor = "C", .grupo = 2, .ordem = 9});
  coluna(e, {.id = 12, .campo = "GMEDIAFINAL", .valor = "C", .grupo = 5, .ordem = 9});
  coluna(e, {.id = 13, .campo = "GRESULTADO", .valor = "C", .grupo = 5, .ordem = 10, .formato = ""});
}

std::string plain(const std::string& body) { return json::writePlain(json::parse(body)); }

// The values of one key in every row of an array answer, in order.
std::vector<std::string> coluna(const std::string& body, const char* chave) {
  const json::Value v = json::parse(body);
  std::vector<std::string> out;
  if (!v.isArray()) return out;
  for (const json::Value& r : v.items())
    if (const json::Value* m = r.find(chave)) out.push_back(m->asText());
  return out;
}

// The row of an array answer whose `chave` is `valor`.
std::optional<json::Value> linha(const std::string& body, const char* chave, const std::string& valor) {
  const json::Value v = json::parse(body);
  if (!v.isArray()) return std::nullopt;
  for (const json::Value& r : v.items())
    if (const json::Value* m = r.find(chave); m && m->asText() == valor) return r;
  return std::nullopt;
}

std::string texto(const json::Value& o, const char* chave) {
  const json::Value* m = o.find(chave);
  return m ? m->asText() : "<ausente>";
}

class Notas : public ::testing::Test {
 protected:
  Notas() : escola(EscolaDeTeste::Options{.deployExtra = std::string("[Professor]\nDireitoAlterarNota = ") + kDireito + "\n"}) {}
  void SetUp() override { semear(escola); }

  // The typed columns getCampos answers for unit `und`.
  std::vector<std::string> digitaveis(const std::string& und, const std::string& turma = "A") {
    HttpResult r = escola.get("getCampos/1/POR/" + turma + "/20/" + und);
    std::vector<std::string> out;
    if (r.status != 200) return out;
    const json::Value v = json::parse(r.body);
    for (const json::Value& row : v.items())
      if (texto(row, "VALOR") == "D") out.push_back(texto(row, "CODIGO"));
    return out;
  }
  // PODEDIGITAR of each typed column that updateCampos lists.
  std::map<std::string, std::string> podeDigitar(const std::string& turma = "A", int usuario = kUsuario) {
    HttpResult r = escola.post("Campos", R"({"idcurso":"1","iddisciplina":"1","turma":")" + turma +
                                             R"(","usuario":")" + std::to_string(usuario) + R"("})");
    std::map<std::string, std::string> out;
    if (r.status != 200) return out;
    const json::Value v = json::parse(r.body);
    for (const json::Value& row : v.items())
      if (texto(row, "VALOR") == "D") out[texto(row, "CODIGO")] = texto(row, "PODEDIGITAR");
    return out;
  }
  std::string nota(int codigo, const char* col) {
    return escola.scalar("select coalesce(" + std::string(col) + ", '<null>') from nota where codigo = " +
                         std::to_string(codigo) + " and disciplina = 'POR'");
  }

  EscolaDeTeste escola;
};

using V = std::vector<std::string>;

}  // namespace

// --- Windows ---------------------------------------------------------------------------------

TEST_F(Notas, WindowsOpenByDateUnitClassCycleUserAndColumn) {
  struct Caso {
    const char* nome;
    Janela janela;
    V unidade1;      // typed columns of getCampos for unit 1, class A
    std::string va10;  // PODEDIGITAR of VA10 in updateCampos, class A
  };
  const std::vector<Caso> casos = {
      {"aberta, unidade 1", {.und = 1}, V{"VA10", "VA11", "FALTA1"}, "S"},
      {"todas as unidades (-1) só para a unidade -1", {.und = -1}, V{}, "S"},
      {"encerrada ontem", {.und = 1, .inicio = hojeMais(-5), .fim = hojeMais(-1)}, V{}, "N"},
      {"abre amanhã", {.und = 1, .inicio = hojeMais(1), .fim = hojeMais(5)}, V{}, "N"},
      {"inativa", {.und = 1, .ativo = "N"}, V{}, "N"},
      {"outra unidade", {.und = 2}, V{}, "N"},
      {"outra turma", {.und = 1, .turma = "B"}, V{}, "N"},
      {"a turma", {.und = 1, .turma = "A"}, V{"VA10", "VA11", "FALTA1"}, "S"},
      {"outro ciclo", {.und = 1, .ciclo = "4"}, V{}, "N"},
      {"o ciclo do curso", {.und = 1, .ciclo = "2"}, V{"VA10", "VA11", "FALTA1"}, "S"},
      {"outro curso", {.und = 1, .idCurso = 9}, V{}, "N"},
      {"qualquer curso", {.und = 1, .idCurso = std::nullopt}, V{"VA10", "VA11", "FALTA1"}, "S"},
      {"outro professor", {.und = 1, .usuario = 99}, V{}, "N"},
      {"o professor", {.und = 1, .usuario = kUsuario}, V{"VA10", "VA11", "FALTA1"}, "S"},
      {"outra disciplina", {.und = 1, .idDisciplina = 2}, V{}, "N"},
      {"uma coluna só", {.und = 1, .idApelido = 2}, V{"VA11"}, "N"},
      {"uma coluna oculta", {.und = 1, .idApelido = 6}, V{"VA10REC"}, "N"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    escola.exec("delete from digitacaonota");
    janela(escola, c.janela);
    EXPECT_EQ(digitaveis("1"), c.unidade1);
    EXPECT_EQ(podeDigitar()["VA10"], c.va10);
  }
}

TEST_F(Notas, UnitRequestMatchesWindowUnitBothWays) {
  janela(escola, {.id = 1, .und = -1});
  janela(escola, {.id = 2, .und = 2});
  // Unit -1 takes the every-unit window and offers its columns of every unit.
  EXPECT_EQ(digitaveis("-1"), (V{"VA10", "VA11", "FALTA1", "VA20", "RECUPERACAO"}));
  EXPECT_EQ(digitaveis("2"), (V{"VA20"}));
  // A request without a unit takes every window.
  EXPECT_EQ(escola.get("getCampos/1/POR/A/20/").status, 200);
  // The computed columns follow the unit asked for; with -1 those of every unit, in unit order.
  HttpResult r = escola.get("getCampos/1/POR/A/20/-1");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(coluna(r.body, "CODIGO"),
            (V{"VA10", "VA11", "FALTA1", "NOTA1", "VA20", "NOTA2", "RECUPERACAO", "GMEDIAFINAL"}));
  const auto va10 = linha(r.body, "CODIGO", "VA10");
  ASSERT_TRUE(va10);
  EXPECT_EQ(texto(*va10, "NOTAMAXIMA"), "10");
  EXPECT_EQ(texto(*linha(r.body, "CODIGO", "FALTA1"), "NOTAMAXIMA"), "99");
  EXPECT_EQ(texto(*linha(r.body, "CODIGO", "NOTA1"), "NOTAMAXIMA"), "0");
  EXPECT_EQ(texto(*va10, "DETALHE"), "Descrição de VA10");
}

TEST_F(Notas, GetUnidadesListsOpenUnitsWithTheFormulaUnitCount) {
  janela(escola, {.id = 1, .und = 1});
  janela(escola, {.id = 2, .und = 2, .fim = hojeMais(-1)});
  janela(escola, {.id = 3, .und = 5});
  HttpResult r = escola.get("getUnidades/1/POR/A/20");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(plain(r.body), R"([{"UND":"1","IDCURSO":"1","DISCIPLINA":"POR","TURMA":"A","QTEUND":"3"},)"
                           R"({"UND":"5","IDCURSO":"1","DISCIPLINA":"POR","TURMA":"A","QTEUND":"3"}])");
  EXPECT_EQ(escola.get("getUnidades/1/POR/A/99").status, 404);  // no such user
  EXPECT_EQ(escola.get("getUnidades/1/POR/B/20").status, 200);   // windows without a class
  EXPECT_EQ(escola.get("getUnidades/x/POR/A/20").status, 400);   // the runner's failure answer
}

TEST_F(Notas, GetUsuarioCampoListsTheColumnsOpenForTheTeacher) {
  janela(escola, {.id = 1, .und = 1, .usuario = kUsuario});
  janela(escola, {.id = 2, .und = 2, .usuario = 99});
  HttpResult r = escola.get("getUsuarioCampo/20/1/A/1");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(plain(r.body), R"([{"ID":"1","CODIGO":"VA10","DESCRICAO":"VA10","GRUPO":"1","ORDEM":"1"},)"
                           R"({"ID":"2","CODIGO":"VA11","DESCRICAO":"VA11","GRUPO":"1","ORDEM":"2"},)"
                           R"({"ID":"3","CODIGO":"FALTA1","DESCRICAO":"FALTA1","GRUPO":"1","ORDEM":"3"}])");
  EXPECT_EQ(escola.get("getUsuarioCampo/99/1/A/1").body.find("VA10"), std::string::npos);
}

TEST_F(Notas, UpdateCamposDescribesColumnsWithRights) {
  janela(escola, {.und = 1});
  escola.exec("insert into conceito (codigo, ano) values ('A', '" + anoAtual() + "')");
  escola.exec("insert into conceito (codigo, ano) values ('B', '" + anoAtual() + "')");
  HttpResult r = escola.post("Campos", R"({"idcurso":"1","iddisciplina":"1","turma":"A","usuario":"20"})");
  ASSERT_EQ(r.status, 200) << r.body;
  // VA13 .. VA17 are not used by the formula; VA10REC is hidden.
  EXPECT_EQ(coluna(r.body, "CODIGO"),
            (V{"VA10", "VA11", "FALTA1", "NOTA1", "VA20", "NOTA2", "RECUPERACAO", "GMEDIAFINAL", "GRESULTADO"}));
  const auto va10 = linha(r.body, "CODIGO", "VA10");
  ASSERT_TRUE(va10);
  EXPECT_EQ(json::writePlain(*va10),
            R"({"ID":"1","CODIGO":"VA10","DESCRICAO":"VA10","ORDEM":"1","DETALHE":"Descrição de VA10","FORMATO":"##0.0",)"
            R"("VALOR":"D","GRUPO":"1","NOTAMAXIMA":"10","NC":"NT","CONCEITO":"A|B","SINAL":"º","DSINAL":"TRIMESTRE",)"
            R"("DGRUPO":"1","IDFCM":"1","PODEALTERAR":"N","PODEDIGITAR":"S"})");
  EXPECT_EQ(texto(*linha(r.body, "CODIGO", "VA20"), "PODEDIGITAR"), "N");
  EXPECT_EQ(texto(*linha(r.body, "CODIGO", "NOTA1"), "PODEDIGITAR"), "N");
  EXPECT_EQ(texto(*linha(r.body, "CODIGO", "GMEDIAFINAL"), "DGRUPO"), "FINAL");

  // The right to change grades, or a user who is not an ordinary one.
  escola.exec(std::string("insert into usuariooperacao (usuario, operacao) values (20, '") + kDireito + "')");
  EXPECT_EQ(texto(*linha(escola.post("Campos", R"({"idcurso":"1","iddisciplina":"1","turma":"A","usuario":"20"})").body,
                         "CODIGO", "VA10"), "PODEALTERAR"), "S");
  escola.exec("delete from usuariooperacao");
  escola.exec("update usuario set master = null where codigo = 20");
  EXPECT_EQ(podeDigitar()["VA10"], "S");
  EXPECT_EQ(texto(*linha(escola.post("Campos", R"({"idcurso":"1","iddisciplina":"1","turma":"A","usuario":"20"})").body,
                         "CODIGO", "VA10"), "PODEALTERAR"), "S");
  // A course's own visibility hides a column; a formula that uses VA13 shows it.
  escola.exec("insert into cursoavaliacoes (idcurso, idcampo, ano, visivel) values (1, 2, '" + anoAtual() + "', 'N')");
  coluna(escola, {.id = 20, .campo = "VA13", .ordem = 5});
  escola.exec("update formcalcmedia3 set chkva13 = 'S'");
  EXPECT_EQ(coluna(escola.post("Campos", R"({"idcurso":"1","iddisciplina":"1","turma":"A","usuario":"20"})").body, "CODIGO"),
            (V{"VA10", "FALTA1", "VA13", "NOTA1", "VA20", "NOTA2", "RECUPERACAO", "GMEDIAFINAL", "GRESULTADO"}));
  // A body without one of its keys fails the call.
  EXPECT_EQ(escola.post("Campos", R"({"idcurso":"1","iddisciplina":"1","turma":"A"})").status, 500);
}

// --- Grade entry -----------------------------------------------------------------------------

TEST_F(Notas, AClassPostedAtOnceIsComputedStoredAndAnswered) {
  janela(escola, {.und = 1});
  std::vector<Celula> cs;
  for (auto [codigo, a, b] : std::vector<std::tuple<int, const char*, const char*>>{
           {101, "6", "8"}, {102, "7,5", "9.5"}, {103, "10", "-1"}}) {
    auto l = linhaDoAluno(codigo, a, b);
    cs.insert(cs.end(), l.begin(), l.end());
  }
  HttpResult r = escola.post("Nota", celulas(cs));
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value lista = json::parse(r.body);
  ASSERT_EQ(lista.size(), 9u) << r.body;  // three computed fields of each student, in order
  EXPECT_EQ(coluna(r.body, "CODIGO"), (V{"101", "101", "101", "102", "102", "102", "103", "103", "103"}));
  EXPECT_EQ(coluna(r.body, "CAMPO"),
            (V{"NOTA1", "GMEDIAFINAL", "GRESULTADO", "NOTA1", "GMEDIAFINAL", "GRESULTADO", "NOTA1", "GMEDIAFINAL",
               "GRESULTADO"}));
  EXPECT_EQ(texto(lista[0], "VALOR"), "7.0");
  EXPECT_EQ(texto(lista[3], "VALOR"), "8.5");
  EXPECT_EQ(texto(lista[6], "VALOR"), "10.0");
  // What is answered is what is stored.
  for (const json::Value& c : lista.items()) {
    const std::string gravado = nota(std::stoi(texto(c, "CODIGO")), texto(c, "CAMPO").c_str());
    EXPECT_EQ(gravado == "<null>" ? "" : gravado, texto(c, "VALOR")) << json::writePlain(c);
  }
  EXPECT_EQ(nota(102, "va10"), "7.5");
  EXPECT_EQ(nota(102, "va11"), "9.5");
  EXPECT_EQ(nota(103, "va11"), "");  // typed "no grade"
  EXPECT_EQ(nota(101, "web"), "S");
  EXPECT_EQ(escola.scalar("select count(*) from fx_chamadas where procedimento = 'SPGRAVADISCIPLINAAGRUPADA'"), "3");
  EXPECT_EQ(escola.scalar("select argumentos from fx_chamadas where argumentos starting with '102|'"),
            "102|" + anoAtual() + "|POR|20");

  // The same students again: an update of the same rows.
  HttpResult again = escola.post("Nota", celulas(linhaDoAluno(101, "6", "8")));
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(escola.scalar("select count(*) from nota where codigo = 101"), "1");
}

TEST_F(Notas, ACellOfAnotherGroupLaterStartsANewComputation) {
  janela(escola, {.und = 1});
  // 101, 102, 101: three groups; the second computation of 101 sees only its own cells and the
  // grade the first one stored.
  HttpResult r = escola.post("Nota", celulas({{101, "VA10", "6"},
                                             {101, "NOTA1", "", "C"},
                                             {102, "VA10", "5"},
                                             {101, "VA11", "8"},
                                             {101, "NOTA1", "", "C"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(plain(r.body), R"([{"CODIGO":"101","CAMPO":"NOTA1","VALOR":"6.0"},)"
                           R"({"CODIGO":"101","CAMPO":"NOTA1","VALOR":"7.0"}])");
  EXPECT_EQ(nota(102, "va10"), "5.0");
}

TEST_F(Notas, AStudentWhoseComputationFailsLeavesTheOthersStored) {
  janela(escola, {.und = -1});
  // The final recovery divides by edtDivMFRec, which the formula sets to 0.
  escola.exec("update formcalcmedia3 set cmboprecuperacao = '+ e divide por DivMFRec', edtdivmfrec = 0");
  std::vector<Celula> cs = linhaDoAluno(101, "6", "8");
  auto b = linhaDoAluno(102, "3", "4");
  b.insert(b.begin() + 2, Celula{102, "RECUPERACAO", "5"});
  cs.insert(cs.end(), b.begin(), b.end());
  auto c = linhaDoAluno(103, "9", "9");
  cs.insert(cs.end(), c.begin(), c.end());

  HttpResult r = escola.post("Nota", celulas(cs));
  EXPECT_EQ(r.status, 400) << r.body;
  const std::string mensagem = json::parse(r.body).find("message")->asText();
  EXPECT_NE(mensagem.find("aluno 102"), std::string::npos) << mensagem;
  EXPECT_EQ(mensagem.find("101"), std::string::npos) << mensagem;
  EXPECT_NE(mensagem.find("edtDivMFRec"), std::string::npos) << mensagem;
  EXPECT_EQ(nota(101, "nota1"), "7.0");
  EXPECT_EQ(nota(103, "nota1"), "9.0");
  EXPECT_EQ(escola.scalar("select count(*) from nota where codigo = 102"), "0");  // nothing of 102
  EXPECT_EQ(escola.scalar("select count(*) from fx_chamadas where argumentos starting with '102|'"), "0");
  EXPECT_NE(escola.logText().find("gravarNota(1):"), std::string::npos);

  // The last group failing is logged with its own mark.
  HttpResult ultimo = escola.post("Nota", celulas(b));
  EXPECT_EQ(ultimo.status, 400);
  EXPECT_NE(escola.logText().find("gravarNota(2):"), std::string::npos);
}

TEST_F(Notas, AStudentWhoseWritesFailInTheMiddleOfTheClassIsRolledBackAlone) {
  janela(escola, {.und = 1});
  escola.exec("update usuario set master = null where codigo = 20");  // may change stored grades
  ASSERT_EQ(escola.post("Nota", celulas(linhaDoAluno(102, "5", "5"))).status, 200);
  // The grouping procedure fails for 102 after the engine has written 102's row of table nota.
  escola.exec("create exception ex_agrupada 'agrupamento recusado'");
  escola.exec("create trigger fx_chamadas_recusa for fx_chamadas active before insert as begin "
              "if (new.argumentos starting with '102|') then exception ex_agrupada; end");
  std::vector<Celula> cs = linhaDoAluno(101, "6", "8");
  for (int codigo : {102, 103}) {
    auto l = linhaDoAluno(codigo, "9", "9");
    cs.insert(cs.end(), l.begin(), l.end());
  }

  HttpResult r = escola.post("Nota", celulas(cs));
  EXPECT_EQ(r.status, 400) << r.body;
  const std::string mensagem = json::parse(r.body).find("message")->asText();
  EXPECT_NE(mensagem.find("aluno 102"), std::string::npos) << mensagem;
  EXPECT_NE(mensagem.find("agrupamento recusado"), std::string::npos) << mensagem;
  EXPECT_EQ(mensagem.find("101"), std::string::npos) << mensagem;
  EXPECT_EQ(mensagem.find("103"), std::string::npos) << mensagem;
  // The students before and after it are stored; 102 keeps what it had before the post.
  EXPECT_EQ(nota(101, "nota1"), "7.0");
  EXPECT_EQ(nota(103, "nota1"), "9.0");
  EXPECT_EQ(nota(102, "va10"), "5.0");
  EXPECT_EQ(nota(102, "nota1"), "5.0");
  EXPECT_EQ(escola.scalar("select list(substring(argumentos from 1 for 3), ',') from "
                          "(select argumentos from fx_chamadas order by id)"),
            "102,101,103");
  EXPECT_NE(escola.logText().find("gravarNota(1):"), std::string::npos);
}

TEST_F(Notas, ATeacherWithoutTheRightCannotChangeAStoredGrade) {
  janela(escola, {.und = 1});
  ASSERT_EQ(escola.post("Nota", celulas(linhaDoAluno(101, "6", "8"))).status, 200);

  // Changing a stored grade needs the right; the row stays as it was.
  HttpResult r = escola.post("Nota", celulas(linhaDoAluno(101, "9", "8")));
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_NE(r.body.find("VA10"), std::string::npos) << r.body;
  EXPECT_EQ(nota(101, "va10"), "6.0");
  EXPECT_EQ(nota(101, "nota1"), "7.0");
  // Clearing it is a change too.
  EXPECT_EQ(escola.post("Nota", celulas(linhaDoAluno(101, "", "8"))).status, 400);
  EXPECT_EQ(nota(101, "va10"), "6.0");
  // Sending the stored values again changes nothing and needs no right.
  EXPECT_EQ(escola.post("Nota", celulas(linhaDoAluno(101, "6,0", "8"))).status, 200);

  // With the right the change is stored.
  escola.exec(std::string("insert into usuariooperacao (usuario, operacao) values (20, '") + kDireito + "')");
  HttpResult ok = escola.post("Nota", celulas(linhaDoAluno(101, "9", "8")));
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(nota(101, "va10"), "9.0");
  EXPECT_EQ(nota(101, "nota1"), "8.5");
}

TEST_F(Notas, NoGradeIsTypedOutsideAnOpenWindow) {
  janela(escola, {.und = 1, .fim = hojeMais(-1)});  // closed yesterday
  HttpResult r = escola.post("Nota", celulas(linhaDoAluno(101, "6", "8")));
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(escola.scalar("select count(*) from nota"), "0");
  // A teacher of another class, an unknown teacher: the same.
  escola.exec("delete from digitacaonota");
  janela(escola, {.und = 1, .turma = "B"});
  EXPECT_EQ(escola.post("Nota", celulas(linhaDoAluno(101, "6", "8"))).status, 400);
  EXPECT_EQ(escola.post("Nota", celulas(linhaDoAluno(104, "6", "8"))).status, 200);  // class B
  auto estranho = linhaDoAluno(104, "7", "8");
  for (Celula& c : estranho) c.usuario = 99;
  EXPECT_EQ(escola.post("Nota", celulas(estranho)).status, 400);
  EXPECT_EQ(nota(104, "va10"), "6.0");
}

TEST_F(Notas, ValuesCannotSmuggleEntriesPastTheRights) {
  janela(escola, {.und = 1, .idApelido = 1});  // only VA10 is open
  // A value that carries a second entry for a closed column is checked as that entry.
  HttpResult r = escola.post("Nota", celulas({{101, "VA10", "6;D|##0.0;VA20;9"}}));
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(escola.scalar("select count(*) from nota"), "0");
}

TEST_F(Notas, EmptyAndBadBodies) {
  janela(escola, {.und = 1});
  HttpResult vazio = escola.post("Nota", "[]");
  EXPECT_EQ(vazio.status, 200);
  EXPECT_EQ(vazio.body, R"({"result":[""]})");
  EXPECT_EQ(escola.post("Nota", R"([{"CODIGO":"101"}])").status, 500);  // keys missing
  EXPECT_EQ(escola.post("Nota", R"([{"CODIGO":"x1"}])").status, 500);
  EXPECT_EQ(escola.scalar("select count(*) from nota"), "0");
}

TEST_F(Notas, ConceptGradesAreTurnedIntoNumbers) {
  janela(escola, {.und = 1});
  escola.exec("insert into fx_conceito (ano, conceito, nota) values ('" + anoAtual() + "', 'A', '9.0')");
  json::Value a = json::parse(celulas({{101, "VA10", "a"}, {101, "VA11", "Z"}, {101, "NOTA1", "", "C"}}));
  json::Value cells = json::Value::array();
  for (const json::Value& c : a.items()) {
    json::Value o = json::Value::object();
    for (const json::Member& m : c.members()) o.add(m.name, m.name == "NC" ? json::Value("C") : m.value);
    cells.push(std::move(o));
  }
  HttpResult r = escola.post("Nota", json::writePlain(cells));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(nota(101, "va10"), "9.0");
  EXPECT_EQ(nota(101, "va11"), "");  // an unknown concept is no grade
  EXPECT_EQ(plain(r.body), R"([{"CODIGO":"101","CAMPO":"NOTA1","VALOR":"9.0"}])");
}

// --- Class grade sheets ----------------------------------------------------------------------

TEST_F(Notas, GetNotaTurmaShowsStoredBlankAndMissedAssessments) {
  janela(escola, {.und = 1});
  coluna(escola, {.id = 30, .campo = "VA12", .ordem = 3});
  escola.exec("insert into nota (codigo, ano, disciplina, va10, va11, va12, va10rec, va11rec, falta1) values "
              "(101, '" + anoAtual() + "', 'POR', '7.5', null, '', '0', '', '3')");
  escola.exec("insert into nota (codigo, ano, disciplina, va10, va11, va10rec) values "
              "(102, '" + anoAtual() + "', 'POR', null, null, '-2')");
  HttpResult r = escola.get("getNotaTurma/1/A/POR/20/1");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(plain(r.body),
            R"([{"CODIGO":"101","NRO":"001","DESCRICAO":"ANA LIMA","NOME":"Ana Lima","VA10":"7.5","VA11":"FV","VA12":"","FALTA1":"3","NOTA1":""},)"
            R"({"CODIGO":"102","NRO":"002","DESCRICAO":"BRUNO REIS","NOME":"Bruno Reis","VA10":"FV","VA11":"","VA12":"","FALTA1":"","NOTA1":""},)"
            R"({"CODIGO":"103","NRO":"003","DESCRICAO":"CAIO MOTA","NOME":"Caio Mota","VA10":"","VA11":"","VA12":"","FALTA1":"","NOTA1":""}])");
  // No columns: the students without grade keys.
  HttpResult semColunas = escola.get("getNotaTurma/1/A/POR/20/3");
  ASSERT_EQ(semColunas.status, 200) << semColunas.body;
  EXPECT_EQ(coluna(semColunas.body, "CODIGO"), (V{"101", "102", "103"}));
  EXPECT_EQ(semColunas.body.find("VA10"), std::string::npos);
}

TEST_F(Notas, UpdateNotaTurmaShowsPostedColumnsAndConcepts) {
  escola.exec("insert into fx_conceito (ano, conceito, nota) values ('" + anoAtual() + "', 'A', '9.0')");
  escola.exec("insert into nota (codigo, ano, disciplina, va10, va11, falta1) values (101, '" + anoAtual() +
              "', 'POR', '9.0', '7.0', '2')");
  auto col = [](const char* campo, const char* nc, const char* formato, bool ultimo) {
    std::string s = std::string(R"({"CAMPO":")") + campo + R"(","NC":")" + nc + R"(","FORMATO":")" + formato +
                    R"(","ANO":")" + anoAtual() + "\"";
    if (ultimo) s += R"(,"IDCURSO":"1","TURMA":"A","USUARIO":"20","IDDISCIPLINA":"1","DISCIPLINA":"POR")";
    return s + "}";
  };
  HttpResult r = escola.post("NotaTurma", "[" + col("VA10", "C", "##0.0", false) + "," +
                                              col("va11", "N", "##0.0", false) + "," +
                                              col("FALTA1", "C", "##", true) + "]");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(plain(r.body),
            R"([{"CODIGO":"101","DESCRICAO":"ANA LIMA","NOME":"Ana Lima","VA10":"A","VA11":"7.0","FALTA1":"2"},)"
            R"({"CODIGO":"102","DESCRICAO":"BRUNO REIS","NOME":"Bruno Reis","VA10":"","VA11":"","FALTA1":""},)"
            R"({"CODIGO":"103","DESCRICAO":"CAIO MOTA","NOME":"Caio Mota","VA10":"","VA11":"","FALTA1":""}])");

  // Only grade columns of the catalogue reach the statement.
  for (const char* campo : {"CODIGO", "VA10\\\" from rdb$database --", "VA99", "DESCRICAO"}) {
    SCOPED_TRACE(campo);
    EXPECT_EQ(escola.post("NotaTurma", "[" + col(campo, "N", "##", true) + "]").status, 500);
  }
}

TEST_F(Notas, UpdateCampos2021AnswersColumnsAndRowsAsJsonText) {
  janela(escola, {.und = 1});
  escola.exec("insert into nota (codigo, ano, disciplina, va10, falta1) values (101, '" + anoAtual() +
              "', 'POR', '6.5', '1')");
  const std::string corpo =
      R"({"idcurso":"1","iddisciplina":"1","turma":"A","usuario":"20","idcd":"1","disciplina":"POR","idfcm3":"1"})";
  HttpResult r = escola.post("Campos2021", corpo);
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value o = json::parse(r.body);
  EXPECT_EQ(texto(o, "Sinal"), "º");
  EXPECT_EQ(texto(o, "TU"), "TRIMESTRE");
  const std::string cols = o.find("Cols")->stringValue();
  EXPECT_NE(cols.find(R"("Detail":"Matr\u00EDcula do aluno")"), std::string::npos) << cols;
  const json::Value c = json::parse(cols);
  // The three fixed columns, then the columns of the open unit: VA10, VA11, FALTA1, NOTA1.
  ASSERT_EQ(c.size(), 7u) << cols;
  EXPECT_EQ(c[2].size(), 7u);       // "Nome" has no Group
  EXPECT_EQ(c[2].find("Group"), nullptr);
  EXPECT_EQ(json::writePlain(c[3]),
            R"({"Id":"1","Field":"VA10","Caption":"VA10","Detail":"Descrição de VA10","Group":"1","CD":"D",)"
            R"("Format":"##0.0","MaxValue":"10"})");
  const json::Value rows = json::parse(o.find("Rows")->stringValue());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(json::writePlain(rows[0]),
            R"({"Codigo":"101","Nome":"ANA LIMA","Foto":"101","VA10":"6.5","VA11":"","FALTA1":"1","NOTA1":""})");

  // No open window: no columns, and the rows without grade keys.
  escola.exec("delete from digitacaonota");
  HttpResult semColunas = escola.post("Campos2021", corpo);
  ASSERT_EQ(semColunas.status, 200) << semColunas.body;
  const json::Value rows2 = json::parse(json::parse(semColunas.body).find("Rows")->stringValue());
  EXPECT_EQ(json::writePlain(rows2[0]), R"({"Codigo":"101","Nome":"ANA LIMA","Foto":"101"})");

  // A missing key is answered 400 and logged.
  HttpResult falta = escola.post("Campos2021", R"({"idcurso":"1"})");
  EXPECT_EQ(falta.status, 400);
  EXPECT_NE(escola.logText().find("iddisciplina"), std::string::npos);
}

TEST_F(Notas, SchoolsThatWorkByCoursesComputeFromTheCourseRow) {
  escola.tipoCliente("2");
  janela(escola, {.und = 1});
  // The student's row of another course holds a grade of its own.
  escola.exec("insert into nota (codigo, ano, disciplina, id_curso, va10) values (101, '2001', 'POR', 2, '3.0')");
  HttpResult r = escola.post("Nota", celulas({{101, "VA11", "8"}, {101, "NOTA1", "", "C"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(plain(r.body), R"([{"CODIGO":"101","CAMPO":"NOTA1","VALOR":"8.0"}])");
  EXPECT_EQ(escola.scalar("select va11 || '/' || nota1 from nota where codigo = 101 and id_curso = 1"), "8.0/8.0");
  EXPECT_EQ(escola.scalar("select va10 || '/' || coalesce(nota1, '-') from nota where codigo = 101 and id_curso = 2"),
            "3.0/-");
}

TEST_F(Notas, TheGradeSheetShowsEachStudentsNewestRowOfTheCourse) {
  // A school that works by courses keeps a row per year of the course; the sheet shows the newest.
  escola.tipoCliente("2");
  janela(escola, {.und = 1});
  escola.exec(
      "insert into nota (id, codigo, ano, disciplina, id_curso, va10) values (1, 101, '2001', 'POR', 1, '3.0')");
  escola.exec(
      "insert into nota (id, codigo, ano, disciplina, id_curso, va10) values (2, 101, '2002', 'POR', 1, '4.0')");
  escola.exec(
      "insert into nota (id, codigo, ano, disciplina, id_curso, va10) values (3, 102, '2001', 'POR', 1, '5.0')");
  escola.exec(
      "insert into nota (id, codigo, ano, disciplina, id_curso, va10) values (4, 103, '2002', 'POR', 2, '6.0')");
  HttpResult r = escola.get("getNotaTurma/1/A/POR/20/1");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(coluna(r.body, "CODIGO"), (V{"101", "102", "103"}));
  EXPECT_EQ(coluna(r.body, "VA10"), (V{"4.0", "5.0", ""}));  // 103's row is of another course
}

// --- What a call costs in statements ---------------------------------------------------------
// Counted by the database layer of the host (the tests' module answers its figures).

namespace {

class NotasContadas : public ::testing::Test {
 protected:
  NotasContadas()
      : escola(
            EscolaDeTeste::Options{.deployExtra = std::string("[Professor]\nDireitoAlterarNota = ") + kDireito + "\n",
                                   .modulo = EscolaDeTeste::Modulo::Teste}) {}
  void SetUp() override {
    semear(escola);
    janela(escola, {.und = 1});
  }

  // Students `de` to `ate` in class A, each with its roll number.
  void alunos(int de, int ate) {
    escola.exec(
        "execute block as\n"
        "declare i integer = " +
        std::to_string(de) +
        ";\n"
        "begin\n"
        "  while (i <= " +
        std::to_string(ate) +
        ") do begin\n"
        "    insert into aluno (codigo, descricao) values (:i, 'ALUNO ' || :i);\n"
        "    insert into alunoletivo (codigo, ano, id_curso, curso, turma, nro, confirmado)\n"
        "      values (:i, '" +
        anoAtual() +
        "', 1, '5ANO', 'A', lpad(mod(:i, 999) + 1, 3, '0'), 'S');\n"
        "    i = i + 1;\n"
        "  end\n"
        "end");
  }

  // What one call ran, and the call's answer.
  struct Custo {
    EscolaDeTeste::Comandos comandos;
    HttpResult resposta;
  };
  template <class Chamada>
  Custo custo(Chamada chamada) {
    const EscolaDeTeste::Comandos antes = escola.comandos();
    HttpResult r = chamada();
    const EscolaDeTeste::Comandos depois = escola.comandos();
    return {{depois.executados - antes.executados, depois.doCatalogo - antes.doCatalogo}, std::move(r)};
  }
  Custo lancar(int de, int quantos) {
    std::vector<Celula> cs;
    for (int c = de; c < de + quantos; ++c) {
      auto l = linhaDoAluno(c, "7", "8");
      cs.insert(cs.end(), l.begin(), l.end());
    }
    return custo([&] { return escola.post("Nota", celulas(cs)); });
  }

  EscolaDeTeste escola;
};

}  // namespace

TEST_F(NotasContadas, GradeEntryRunsAtMostEightStatementsPerStudentAndReadsTheCatalogueOnce) {
  alunos(1000, 1040);
  ASSERT_EQ(lancar(1040, 1).resposta.status, 200);  // the host's first call is not measured
  // Students without a stored row yet, whose every typed grade is checked against the rights.
  const Custo poucos = lancar(1000, 5);
  const Custo muitos = lancar(1005, 30);
  ASSERT_EQ(poucos.resposta.status, 200) << poucos.resposta.body;
  ASSERT_EQ(muitos.resposta.status, 200) << muitos.resposta.body;
  EXPECT_LE(muitos.comandos.executados - poucos.comandos.executados, 8 * 25)
      << poucos.comandos.executados << " statements for 5 students, " << muitos.comandos.executados << " for 30";
  std::printf("grade entry: %lld statements for 5 students, %lld for 30; catalogue reads %lld and %lld\n",
              poucos.comandos.executados, muitos.comandos.executados, poucos.comandos.doCatalogo,
              muitos.comandos.doCatalogo);
  EXPECT_LE(poucos.comandos.doCatalogo, 1);
  EXPECT_LE(muitos.comandos.doCatalogo, 1);
  EXPECT_EQ(escola.scalar("select count(*) from nota where codigo between 1000 and 1040 and nota1 = '7.5'"), "36");
  EXPECT_EQ(escola.scalar("select count(*) from fx_chamadas where procedimento = 'SPGRAVADISCIPLINAAGRUPADA'"), "36");

  // The same students again: rows that exist now, grades that do not change.
  const Custo denovo = lancar(1005, 30);
  ASSERT_EQ(denovo.resposta.status, 200) << denovo.resposta.body;
  EXPECT_EQ(denovo.resposta.body, muitos.resposta.body);
  EXPECT_LE(denovo.comandos.executados, muitos.comandos.executados);
  EXPECT_EQ(escola.scalar("select count(*) from nota where codigo between 1005 and 1034"), "30");
}

TEST_F(NotasContadas, AClassGradeSheetRunsTheSameStatementsForFortyStudentsAsForFourHundred) {
  alunos(1000, 1036);  // with 101 to 103: forty students in class A
  escola.exec("insert into nota (codigo, ano, disciplina, va10) values (1001, '" + anoAtual() + "', 'POR', '6.5')");
  escola.exec("insert into nota (codigo, ano, disciplina, va10) values (101, '" + anoAtual() + "', 'POR', '9.0')");
  auto folha = [&] { return custo([&] { return escola.get("getNotaTurma/1/A/POR/20/1"); }); };
  ASSERT_EQ(folha().resposta.status, 200);  // the host's first call is not measured
  const Custo quarenta = folha();
  ASSERT_EQ(quarenta.resposta.status, 200) << quarenta.resposta.body;
  EXPECT_EQ(json::parse(quarenta.resposta.body).size(), 40u);

  alunos(1037, 1396);
  escola.exec("insert into nota (codigo, ano, disciplina, va10) values (1396, '" + anoAtual() + "', 'POR', '5.0')");
  ASSERT_EQ(folha().resposta.status, 200);  // the rows were written with the host stopped: a new host
  const Custo quatrocentos = folha();
  ASSERT_EQ(quatrocentos.resposta.status, 200) << quatrocentos.resposta.body;
  EXPECT_EQ(json::parse(quatrocentos.resposta.body).size(), 400u);
  std::printf("grade sheet: %lld statements for 40 students, %lld for 400\n", quarenta.comandos.executados,
              quatrocentos.comandos.executados);
  EXPECT_EQ(quatrocentos.comandos.executados, quarenta.comandos.executados);
  // Every student with the stored grades of its own row.
  EXPECT_EQ(texto(*linha(quatrocentos.resposta.body, "CODIGO", "101"), "VA10"), "9.0");
  EXPECT_EQ(texto(*linha(quatrocentos.resposta.body, "CODIGO", "1001"), "VA10"), "6.5");
  EXPECT_EQ(texto(*linha(quatrocentos.resposta.body, "CODIGO", "1396"), "VA10"), "5.0");
  EXPECT_EQ(texto(*linha(quatrocentos.resposta.body, "CODIGO", "1002"), "VA10"), "");
}

// --- Posts at the same moment ----------------------------------------------------------------
// Eight posts started together on the school database over TCP, by one host or spread over two
// host processes: each student's grades are written by one post after another.

namespace {

class NotasAoMesmoTempo : public ::testing::TestWithParam<int> {
 protected:
  static constexpr int kPostagens = 8;

  void SetUp() override {
    if (!db::testing::firebirdServer()) GTEST_SKIP() << db::testing::kNoFirebirdServer;
    // A loaded machine may keep the post that holds a student's row busy for a while.
    escola = std::make_unique<EscolaDeTeste>(EscolaDeTeste::Options{
        .deployExtra = std::string("[Professor]\nDireitoAlterarNota = ") + kDireito +
                       "\n[Database]\nLockTimeoutSeconds = 60\n",
        .banco = db::testing::Road::Tcp});
    semear(*escola);
    janela(*escola, {.und = 1});
  }

  // The bodies posted to Nota together, the i-th on host i % GetParam(); their answers.
  std::vector<HttpResult> aoMesmoTempo(const std::vector<std::string>& corpos) {
    std::vector<const ModuleHost*> hosts = {&escola->host()};
    if (GetParam() > 1) hosts.push_back(&escola->segundoHost());
    std::latch partida(static_cast<std::ptrdiff_t>(corpos.size()));
    std::vector<HttpResult> respostas(corpos.size());
    std::vector<std::thread> postagens;
    for (std::size_t i = 0; i < corpos.size(); ++i)
      postagens.emplace_back([&, i] {
        partida.arrive_and_wait();
        respostas[i] = EscolaDeTeste::post(*hosts[i % hosts.size()], "Nota", corpos[i]);
      });
    for (auto& p : postagens) p.join();
    return respostas;
  }

  std::string linhas(int codigo) {
    return escola->scalar("select count(*) from nota where codigo = " + std::to_string(codigo) +
                          " and disciplina = 'POR'");
  }
  std::string nota(int codigo, const char* col) {
    return escola->scalar("select coalesce(" + std::string(col) + ", '<null>') from nota where codigo = " +
                          std::to_string(codigo) + " and disciplina = 'POR'");
  }

  std::unique_ptr<EscolaDeTeste> escola;
};

bool semConflito(const HttpResult& r) {
  return r.body.find("update conflicts") == std::string::npos && r.body.find("deadlock") == std::string::npos;
}

}  // namespace

TEST_P(NotasAoMesmoTempo, IdenticalFirstPostsOfAClassStoreOneRowPerStudent) {
  std::vector<Celula> turma;
  for (auto [codigo, a, b] : std::vector<std::tuple<int, const char*, const char*>>{
           {101, "6", "8"}, {102, "7,5", "9.5"}, {103, "10", "-1"}}) {
    auto l = linhaDoAluno(codigo, a, b);
    turma.insert(turma.end(), l.begin(), l.end());
  }
  const std::vector<HttpResult> respostas = aoMesmoTempo(std::vector<std::string>(kPostagens, celulas(turma)));

  // The first post stores the grades; the later ones find them stored with the values they send,
  // which changes nothing and needs no right, and update the same rows.
  for (const HttpResult& r : respostas) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(semConflito(r)) << r.body;
    EXPECT_EQ(r.body, respostas[0].body);
  }
  const std::vector<std::string> valores = coluna(respostas[0].body, "VALOR");
  ASSERT_EQ(valores.size(), 9u) << respostas[0].body;
  EXPECT_EQ((V{valores[0], valores[3], valores[6]}), (V{"7.0", "8.5", "10.0"}));
  for (int codigo : {101, 102, 103}) EXPECT_EQ(linhas(codigo), "1") << codigo;
  EXPECT_EQ(nota(101, "va10"), "6.0");
  EXPECT_EQ(nota(102, "nota1"), "8.5");
  EXPECT_EQ(nota(103, "va11"), "");
}

TEST_P(NotasAoMesmoTempo, OnlyOneOfDifferingFirstGradesIsStoredWithoutTheRightToChangeIt) {
  // Each post types another first grade; the teacher may type grades but not change stored ones.
  std::vector<std::string> corpos;
  for (int i = 0; i < kPostagens; ++i) corpos.push_back(celulas(linhaDoAluno(101, std::to_string(i + 1), "8")));
  const std::vector<HttpResult> respostas = aoMesmoTempo(corpos);

  std::vector<int> aceitas;
  for (int i = 0; i < kPostagens; ++i) {
    const HttpResult& r = respostas[i];
    EXPECT_TRUE(semConflito(r)) << r.body;
    if (r.status == 200) {
      aceitas.push_back(i);
    } else {
      EXPECT_EQ(r.status, 400) << r.body;
      EXPECT_NE(r.body.find("não tem permissão para alterar a nota já gravada da coluna VA10"), std::string::npos)
          << r.body;
    }
  }
  ASSERT_EQ(aceitas.size(), 1u);
  EXPECT_EQ(linhas(101), "1");
  // What is stored is the accepted post's grade and what it computed from it.
  const int va10 = aceitas[0] + 1;
  char esperado[16];
  std::snprintf(esperado, sizeof esperado, "%d.0", va10);
  EXPECT_EQ(nota(101, "va10"), esperado);
  std::snprintf(esperado, sizeof esperado, "%.1f", (va10 + 8) / 2.0);
  EXPECT_EQ(nota(101, "nota1"), esperado);
  EXPECT_EQ(escola->scalar("select count(*) from fx_chamadas where argumentos starting with '101|'"), "1");
}

INSTANTIATE_TEST_SUITE_P(Hosts, NotasAoMesmoTempo, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == 1 ? std::string("UmHost") : std::string("DoisHosts");
                         });

// A post of a whole class whose database server freezes in the middle of it: the student being
// written fails within the read time-out, the transaction is lost with the students written before
// it, every student is answered in words with a 400, "gravarNota(1):" is logged, and the host
// serves the next call once the server is back. The freeze comes at a different point of the post
// each time, counted in the server's answers, after some students were written.
TEST(NotasSemServidor, APostWhoseServerFreezesInTheMiddleIsAnsweredInWordsAndTheHostLives) {
  const std::optional<db::testing::ServerSettings> servidor = db::testing::firebirdServer();
  if (!servidor) GTEST_SKIP() << db::testing::kNoFirebirdServer;
  db::testing::FreezingProxy proxy(servidor->port);
  proxy.delayAnswers(std::chrono::milliseconds(10));  // a post of the class takes a few seconds
  EscolaDeTeste escola(EscolaDeTeste::Options{
      .deployExtra = std::string("[Professor]\nDireitoAlterarNota = ") + kDireito +
                     "\n[Database]\nReadTimeout = 1\nConnectTimeout = 1\nLockTimeoutSeconds = 1\n[Peers]\nCoolDown = 1\n",
      .banco = db::testing::Road::Tcp,
      .portaDoHost = proxy.port()});
  semear(escola);
  janela(escola, {.und = 1});
  escola.exec(
      "execute block as declare i integer = 1000; begin while (i <= 1036) do begin\n"
      "  insert into aluno (codigo, descricao) values (:i, 'ALUNO ' || :i);\n"
      "  insert into alunoletivo (codigo, ano, id_curso, curso, turma, nro, confirmado)\n"
      "    values (:i, '" + anoAtual() + "', 1, '5ANO', 'A', lpad(mod(:i, 999) + 1, 3, '0'), 'S');\n"
      "  i = i + 1; end end");
  std::vector<Celula> turma;
  for (int codigo = 1000; codigo <= 1036; ++codigo) {
    auto l = linhaDoAluno(codigo, "7", "8");
    turma.insert(turma.end(), l.begin(), l.end());
  }
  const std::string corpo = celulas(turma);
  ASSERT_EQ(escola.post("Nota", celulas(linhaDoAluno(101, "5", "5"))).status, 200);  // attached
  // The whole post once, unfrozen: how many answers of the server it takes (its reads come
  // first, then the students' writes, which take most of them).
  const long antes = proxy.answers();
  ASSERT_EQ(escola.post("Nota", corpo).status, 200);
  const long respostas = proxy.answers() - antes;

  for (const int porCento : {50, 65, 80}) {
    SCOPED_TRACE("frozen after " + std::to_string(porCento) + "% of the post's answers");
    proxy.freezeAtAnswer(proxy.answers() + respostas * porCento / 100);
    const HttpResult r = escola.post("Nota", corpo);
    proxy.thaw();
    EXPECT_EQ(r.status, 400) << r.body;
    const json::Value* m = json::parse(r.body).find("message");
    ASSERT_NE(m, nullptr) << r.body;
    EXPECT_NE(m->asText().find("não foram gravadas"), std::string::npos) << m->asText();
    // Served again once the server answers (the dead server is tried again after its cool-down).
    HttpResult depois;
    for (int i = 0; i < 40; ++i) {
      depois = escola.get("getNotaTurma/1/A/POR/20/1");
      if (depois.status == 200) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(depois.status, 200) << depois.body;
  }
  EXPECT_NE(escola.logText().find("gravarNota(1):"), std::string::npos);
}
