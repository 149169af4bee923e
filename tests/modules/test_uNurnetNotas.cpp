// The portal's grade sheets through apit8-host: the flat rows of the technical courses and the
// sheet described by the school's catalogue of grade columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NurnetTestSupport.h"
#include "platform/json/Json.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::portal;

namespace {

// Builders of the grade records of student 101 in course 1.
struct Disciplina {
  int id;
  std::string codigo, descricao;
  std::string nota = "S";         // graded
  // A subject with "S" here gets no row in the answer of NotaT.
  std::string agrupada = "N";
};

struct Nota {
  int id;
  std::string disciplina;
  // Only the columns named here are written; the insert leaves the others to the table's defaults.
  // The names go into the SQL bare, so they must be real columns of nota, while the values pass
  // through literal().
  std::vector<std::pair<std::string, std::string>> valores;  // column, value
};

struct Coluna {  // a row of the catalogue apelidodocampo
  int id;
  Texto campo;
  std::string apelido;
  int grupo, ordem;
  // When given, this replaces apelido as the heading in the sheet, in upper case: "prova 1" comes
  // out as "PROVA 1". Without it the heading is apelido itself.
  Texto apelidoCliente = std::nullopt;
  std::string valor = "D";
  // "N" keeps the column out of the sheet, both from Campos and from each subject's COLUNAS.
  std::string internet = "S";
};

class Boletim {
 public:
  // The helpers below write student 101 and course 1 as fixed values, so these rows are made
  // before any of them runs.
  Boletim() {
    escola.curso({});
    escola.aluno({.codigo = 101});
    escola.matricula({.aluno = 101});
  }
  void disciplina(const Disciplina& d) {
    // Two rows are needed: the subject itself and its link to the student. They are joined by
    // codigo, not by id, and nota() and estagio() must be given the same codigo to reach the
    // subject.
    escola.exec("insert into disciplina (id, codigo, descricao, nota) values (" + std::to_string(d.id) + ", " +
                literal(d.codigo) + ", " + literal(d.descricao) + ", " + literal(d.nota) + ")");
    escola.exec("insert into fx_alunodisciplina (matricula, ano, id_curso, disciplina, ativo, agrupada, tipo)"
                " values (101, '2026', 1, " + literal(d.codigo) + ", 'S', " + literal(d.agrupada) + ", 'N')");
  }
  void nota(const Nota& n) {
    // The column list and the value list grow in step, so the nth value belongs to the nth column.
    // {"va10", "9.0"} for record 2 of ART ends as columns "id, codigo, disciplina, id_curso, va10"
    // with 2, 101, ART, 1 and 9.0.
    std::string colunas = "id, codigo, disciplina, id_curso", valores = std::to_string(n.id) + ", 101, " +
                                                                       literal(n.disciplina) + ", 1";
    for (const auto& [c, v] : n.valores) {
      colunas += ", " + c;
      valores += ", " + literal(v);
    }
    escola.exec("insert into nota (" + colunas + ") values (" + valores + ")");
  }
  void coluna(const Coluna& c) {
    // ativo and visivel are fixed at 'S', so internet is the one visibility flag a test can vary.
    escola.exec("insert into apelidodocampo (id, campo, apelido, apelidocliente, descricao, valor, grupo, ordem, ativo,"
                " visivel, internet) values (" + std::to_string(c.id) + ", " + literal(c.campo) + ", " +
                literal(c.apelido) + ", " + literal(c.apelidoCliente) + ", " + literal("DESCRICAO " + c.apelido) +
                ", " + literal(c.valor) + ", " + std::to_string(c.grupo) + ", " + std::to_string(c.ordem) +
                ", 'S', 'S', " + literal(c.internet) + ")");
  }
  // Takes the ids of a nota row and of a catalogue row, not a field name: faltou(1, 11) marks VA11
  // as missed because catalogue row 11 has VA11 as its campo.
  void faltou(int nota, int coluna) {
    escola.exec("insert into faltouverificacao (id_nota, id_apelidodocampo) values (" + std::to_string(nota) + ", " +
                std::to_string(coluna) + ")");
  }
  // An internship group of the subject `disciplina` with the student's grade.
  void estagio(int grupo, const std::string& disciplina, Texto media, std::string situacao = "S") {
    escola.exec("insert into estgrupocab (codigo, disciplina) values (" + std::to_string(grupo) + ", " +
                literal(disciplina) + ")");
    // The grade is written bare, so media must be the text of a number; nullopt stores null.
    escola.exec("insert into estgrupoalu (aluno, grupo, situacao, media_es) values (101, " + std::to_string(grupo) +
                ", " + literal(situacao) + ", " + (media ? *media : "null") + ")");
  }
  // A result can be found by codigo or by codaux, and either may be null.
  void resultado(int id, Texto codigo, Texto codaux, const std::string& descricao, const std::string& aprovacao) {
    escola.exec("insert into resultado (id, codigo, codaux, descricao, aprovacao) values (" + std::to_string(id) +
                ", " + literal(codigo) + ", " + literal(codaux) + ", " + literal(descricao) + ", " +
                literal(aprovacao) + ")");
  }

  HttpResult notaT2() { return escola.post("NotaT2", R"({"Codigo":"101"})"); }

  EscolaPortal escola;
};

// The texts of the NOTA entries of one subject of the sheet.
std::vector<std::string> notasDe(const json::Value& disciplina) {
  return valores(*disciplina.find("COLUNAS"), "NOTA");
}

}  // namespace

TEST(NurnetNotas, NotaTGivesOneFlatRowPerSubject) {
  Boletim b;
  b.disciplina({.id = 1, .codigo = "POR", .descricao = "PORTUGUES"});
  b.disciplina({.id = 2, .codigo = "ART", .descricao = "ARTES", .nota = "N"});
  b.disciplina({.id = 3, .codigo = "GRP", .descricao = "AGRUPADA", .agrupada = "S"});
  // The single catalogue row exists so that faltou() can point at VA11; NotaT still returns its
  // fixed set of columns.
  b.coluna({.id = 11, .campo = "VA11", .apelido = "AV2", .grupo = 1, .ordem = 2});
  b.nota({.id = 1, .disciplina = "POR", .valores = {{"va10", "8.0"}, {"va11", "7.0"}, {"falta1", "2"},
                                                     {"nota1", "7.5"}, {"gmediafinal", "7.5"}}});
  // A grade is stored although ART is ungraded, so that "----" in VA10 shows the value being
  // hidden and not merely absent.
  b.nota({.id = 2, .disciplina = "ART", .valores = {{"va10", "9.0"}}});
  b.faltou(1, 11);  // missed the second assessment of PORTUGUES
  b.faltou(2, 11);
  b.estagio(1, "POR", "7.0");
  b.estagio(2, "POR", "9.5");  // the latest group counts

  const HttpResult r = b.escola.post("NotaT", R"({"Codigo":"101"})");
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value linhas = corpo(r);
  ASSERT_EQ(linhas.size(), 2u) << r.body;  // the grouped subject is left out
  EXPECT_EQ(chaves(linhas[0]), (std::vector<std::string>{"DISCIPLINA", "DDISCIPLINA", "VA10", "VA11", "VA12",
                                                             "VA13", "VA14", "VA15", "FALTA1", "PA11", "N1",
                                                             "PROVAFINAL", "MEDIAFINAL", "ES", "TIPO"}));
  struct Caso {
    const char* chave;
    const char* artes;
    const char* portugues;
  };
  const Caso casos[] = {
      {"DDISCIPLINA", "ARTES", "PORTUGUES"},
      {"VA10", "----", "8.0"},  // an ungraded subject shows no grade
      {"VA11", "FV", "FV"},     // a missed assessment, graded or not
      {"VA12", "----", ""},
      {"FALTA1", "", "2"},
      {"N1", "", "7.5"},
      {"MEDIAFINAL", "", "7.5"},
      {"ES", "-", "9.5"},
  };
  for (const Caso& c : casos) {
    // ARTES is row 0 though it was inserted after PORTUGUES: the rows follow the description, not
    // the order of insertion.
    EXPECT_EQ(linhas[0].find(c.chave)->asText(), c.artes) << c.chave;
    EXPECT_EQ(linhas[1].find(c.chave)->asText(), c.portugues) << c.chave;
  }

  EXPECT_EQ(b.escola.post("NotaT", R"({"Codigo":"102"})").status, 404);  // no subjects
  // The key is matched with its case, so "codigo" does not stand in for "Codigo".
  EXPECT_EQ(b.escola.post("NotaT", R"({"codigo":"101"})").status, 400);
}

TEST(NurnetNotas, AnEmptyCatalogueGivesTheInternshipColumnAlone) {
  Boletim b;
  b.disciplina({.id = 1, .codigo = "POR", .descricao = "PORTUGUES"});
  const HttpResult r = b.notaT2();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json; charset=utf-8");
  // The whole text is compared, which also fixes the order of the keys. EST appears with no
  // catalogue row behind it, and DISCIPLINA carries the subject's id, not its codigo.
  EXPECT_EQ(r.body,
            R"({"Campos":[{"CODIGO":"1000","COLUNA":"EST","DETALHE":"ESTÁGIO","CAMPO":"EST","CD":"D"}],)"
            R"("Valores":[{"DISCIPLINA":"1","DDISCIPLINA":"PORTUGUES","COLUNAS":[{"NOTA":"-"}],"STATUS":"","RESULTADO":""}]})");

  // With the links gone the sheet still answers 200 with its columns, where NotaT answers 404 for
  // a student without subjects.
  b.escola.exec("delete from fx_alunodisciplina");
  const HttpResult vazio = b.notaT2();
  ASSERT_EQ(vazio.status, 200) << vazio.body;
  EXPECT_EQ(corpo(vazio).find("Valores")->size(), 0u);
  EXPECT_EQ(corpo(vazio).find("Campos")->size(), 1u);
}

TEST(NurnetNotas, TheSheetFollowsTheCatalogueWithTheResultOfTheResultTable) {
  Boletim b;
  b.disciplina({.id = 1, .codigo = "POR", .descricao = "PORTUGUES"});
  b.disciplina({.id = 2, .codigo = "MAT", .descricao = "MATEMATICA"});
  b.disciplina({.id = 3, .codigo = "HIS", .descricao = "HISTORIA"});
  // The rows are inserted out of order on purpose. The sheet sorts by grupo and then ordem as
  // numbers, so 9 comes before 10, and EST is placed just before GRESULTADO.
  b.coluna({.id = 1, .campo = "GRESULTADO", .apelido = "RES", .grupo = 5, .ordem = 10});
  b.coluna({.id = 2, .campo = "va10", .apelido = "AV1", .grupo = 1, .ordem = 1, .apelidoCliente = "prova 1"});
  b.coluna({.id = 3, .campo = "GMEDIAFINAL", .apelido = "MF", .grupo = 5, .ordem = 9});
  b.coluna({.id = 4, .campo = "VA11", .apelido = "AV2", .grupo = 1, .ordem = 2});
  b.coluna({.id = 5, .campo = "VA12", .apelido = "OCULTA", .grupo = 1, .ordem = 3, .internet = "N"});
  b.nota({.id = 1, .disciplina = "POR", .valores = {{"va10", "8.0"}, {"gmediafinal", "8.0"}, {"gresultado", "AP"}}});
  b.nota({.id = 2, .disciplina = "MAT", .valores = {{"va10", "3.0"}, {"gresultado", "RP"}}});
  b.estagio(1, "MAT", "8.0");  // an internship grade: approved whatever the stored result says
  b.resultado(1, "AP", "apx", "APROVADO", "S");
  b.resultado(2, "APR", std::nullopt, "APROVADO NO ESTAGIO", "S");
  b.resultado(3, "RP", std::nullopt, "REPROVADO", "N");
  b.resultado(4, std::nullopt, "EMC", "EM CURSO", "N");  // the row of a subject without a result

  const HttpResult r = b.notaT2();
  ASSERT_EQ(r.status, 200) << r.body;
  // The references taken below point into this value, so it has to stay alive as long as they are
  // used.
  const json::Value folha = corpo(r);
  const json::Value& campos = *folha.find("Campos");
  EXPECT_EQ(valores(campos, "CAMPO"), (std::vector<std::string>{"va10", "VA11", "GMEDIAFINAL", "EST", "GRESULTADO"}));
  EXPECT_EQ(valores(campos, "COLUNA"), (std::vector<std::string>{"PROVA 1", "AV2", "MF", "EST", "RES"}));
  EXPECT_EQ(chaves(campos[0]), (std::vector<std::string>{"CODIGO", "COLUNA", "DETALHE", "CAMPO", "CD"}));

  const json::Value& disciplinas = *folha.find("Valores");
  ASSERT_EQ(disciplinas.size(), 3u);
  EXPECT_EQ(chaves(disciplinas[0]),
            (std::vector<std::string>{"DISCIPLINA", "DDISCIPLINA", "COLUNAS", "STATUS", "RESULTADO"}));
  struct Caso {
    const char* disciplina;
    std::vector<std::string> notas;
    const char* status;
    const char* resultado;
  };
  // Each list of notas follows the order of Campos. MATEMATICA stores RP, but its internship
  // grade, shown as "8", turns the result into APR. PORTUGUES stores AP and shows that row's
  // codaux in upper case, APX. STATUS is otherwise the aprovacao of the row found.
  const Caso casos[] = {
      {"HISTORIA", {"-", "-", "-", "-", "EMC"}, "N", "EM CURSO"},  // no grades at all
      {"MATEMATICA", {"3.0", "-", "-", "8", "APR"}, "S", "APROVADO NO ESTAGIO"},
      {"PORTUGUES", {"8.0", "-", "8.0", "-", "APX"}, "S", "APROVADO"},
  };
  for (std::size_t i = 0; i < std::size(casos); ++i) {
    const json::Value& d = disciplinas[i];
    EXPECT_EQ(d.find("DDISCIPLINA")->asText(), casos[i].disciplina);
    EXPECT_EQ(notasDe(d), casos[i].notas) << casos[i].disciplina;
    EXPECT_EQ(d.find("STATUS")->asText(), casos[i].status) << casos[i].disciplina;
    EXPECT_EQ(d.find("RESULTADO")->asText(), casos[i].resultado) << casos[i].disciplina;
  }

  // The result of code EMC itself gives the status "E".
  b.resultado(5, "EMC", std::nullopt, "CURSANDO", "N");
  // Rows 4 and 5 now both match EMC, one by codaux and one by codigo. The match by codigo wins,
  // and its status is "E" although its aprovacao is "N".
  const json::Value depois = corpo(b.notaT2());
  const json::Value& historia = (*depois.find("Valores"))[0];
  EXPECT_EQ(historia.find("STATUS")->asText(), "E");
  EXPECT_EQ(historia.find("RESULTADO")->asText(), "CURSANDO");
}

TEST(NurnetNotas, RefusalsOfTheSheetAreAnsweredAndLogged) {
  Boletim b;
  b.disciplina({.id = 1, .codigo = "POR", .descricao = "PORTUGUES"});
  // campo has to name a column of nota; any other text makes the whole sheet answer 400.
  b.coluna({.id = 1, .campo = "VA99\" from rdb$database --", .apelido = "X", .grupo = 1, .ordem = 1});
  const HttpResult r = b.notaT2();
  EXPECT_EQ(r.status, 400) << r.body;
  const std::string mensagem = corpo(r).find("message")->asText();
  EXPECT_NE(mensagem.find("não é uma coluna da nota"), std::string::npos) << mensagem;
  // The log must hold the very message the caller received, so it is read from the answer instead
  // of being written out again.
  EXPECT_NE(b.escola.mo().logText().find(mensagem), std::string::npos);

  // An array in place of an object, a key in the wrong case and a code that is not a number.
  for (const char* c : {R"(["101"])", R"({"codigo":"101"})", R"({"Codigo":"abc"})"}) {
    const HttpResult e = b.escola.post("NotaT2", c);
    EXPECT_EQ(e.status, 400) << c << " " << e.body;
    EXPECT_TRUE(corpo(e).find("message")) << c;
  }
}
