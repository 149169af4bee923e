// Builders and a database for the grade engine's checks: the formula record (a unit-path and a
// semester-path default), the student's grade record, a fresh embedded copy of the school
// fixture, and a probe that reaches the engine's single steps.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "grades/ufcm4/ufcm4.h"
#include "platform/db/Connection.h"
#include "platform/db/DataSet.h"
#include "platform/db/Query.h"

namespace apit8::grades {

// Grades in failure messages as their text.
inline void PrintTo(const Grade& g, std::ostream* os) { *os << g.text(); }

// The engine's single steps, for checks that look at one step at a time.
struct Tfcm4Probe {
  static void beforePost(Tfcm4& e) { e.calculoBeforePost(); }
  static void reset(Tfcm4& e) { e.etapaReinicio(); }
  static void unidades(Tfcm4& e) { e.etapaUnidades(); }
  static void semestres(Tfcm4& e) { e.etapaSemestres(); }
  static void pontos(Tfcm4& e) { e.etapaPontosEPesos(); }
  static void medias(Tfcm4& e) { e.etapaMedias(); }
  static void provaFinal(Tfcm4& e) { e.etapaProvaFinal(); }
  static void recuperacao(Tfcm4& e) { e.etapaRecuperacao(); }
  static void fechamento(Tfcm4& e) { e.etapaFechamento(); }
  static void calcFields(Tfcm4& e) { e.calculoCalcFields(); }
  static void afterPost(Tfcm4& e) { e.calculoAfterPost(); }
  static Grade formula(Tfcm4& e, int u) { return e.calcularFormulaUnidade(u); }
  static const std::string& ultimaFormula(const Tfcm4& e) { return e.ultimaFormula_; }
  static int contador(const Tfcm4& e, int u) { return e.vAQteVADigitadas.at(u - 1); }
  static void setContador(Tfcm4& e, int u, int n) { e.vAQteVADigitadas.at(u - 1) = n; }
  static Grade media(Tfcm4& e, int u) { return e.mediaUndAntesDaRec(u); }
  static Grade mediaPA(Tfcm4& e, int u) { return e.mediaUndAntesDaRecPA(u); }
  static Grade aposRec(Tfcm4& e, int u) { return e.mediaUndAposRec(u); }
  static Grade notaUnidade(Tfcm4& e, int u) { return e.notaUnidade(u); }
  static int pesoUnidadesSemNota(Tfcm4& e) { return e.pesoUnidadesSemNota(); }
  static int faltas1Sem(Tfcm4& e) { return e.faltas1Sem(); }
  static int faltas2Sem(Tfcm4& e) { return e.faltas2Sem(); }
  static Grade arredondarNota(Tfcm4& e, Grade v, std::string_view flag) { return e.arredondarNota(v, flag); }
  static int resultadoGeral(Tfcm4& e) { return e.resultadoGeral(e.Codigo, e.Ano, 100, "0"); }
  static const std::string& sqlNota(const Tfcm4& e) { return e.gTexto; }
};

}  // namespace apit8::grades

namespace apit8::grades::testing {

// A grade as the checks write it: g("7.5").
Grade g(std::string_view text);

// A value for a builder's column: NULL, a whole number, a number or a text.
using Valor = std::variant<std::monostate, long long, double, std::string>;

// One row of a record with named, typed columns, built into a MemDataSet on first use.
class RecordBuilder {
 public:
  RecordBuilder& set(std::string_view column, Valor value);
  RecordBuilder& setNull(std::string_view column) { return set(column, std::monostate{}); }
  // Drops a column from the record (a school that does not use it).
  RecordBuilder& without(std::string_view column);
  db::MemDataSet& dataset();

 protected:
  void add(std::string name, db::FieldType type, Valor value = std::monostate{});

 private:
  struct Column {
    std::string name;
    db::FieldType type;
    Valor value;
  };
  Column* find(std::string_view column);
  std::vector<Column> columns_;
  std::unique_ptr<db::MemDataSet> built_;
};

// The formula record as grade entry selects it: every column of formcalcmedia3 with gcliente and
// notamaxima. The unit path: four units of weight 1, assessments 0 to 2 switched on with weight 1
// and "+", unit average "D" (divided by the count of entered values), the annual mean as the
// points divided by the weights of all four units, pass mark 6, recovery mark 5, final-exam
// mark 5, maximum grade 10, no rounding table, no recovery, final exam or council rules.
class FormulaRecord : public RecordBuilder {
 public:
  static FormulaRecord unidades();
  // The same school averaging by semesters: each semester the half of its two unit averages, the
  // final mean the mean of the two semesters (not the points divided by the weights).
  static FormulaRecord semestres();

 private:
  FormulaRecord();
};

// The student's grade record: the key and writer fields, NaoFezProvaFinal, and every typed
// grade column of table nota as numeric(5,1), all -1 (no grade).
class GradeRecord : public RecordBuilder {
 public:
  explicit GradeRecord(long long codigo = 10, std::string ano = "2025", std::string disciplina = "MAT",
                       long long idCurso = 7, long long usuario = 3);
};

// An engine wired to a formula record and a grade record, collecting what it logs.
struct Engine {
  FormulaRecord formula = FormulaRecord::unidades();
  GradeRecord nota;
  std::vector<std::string> logs;
  std::unique_ptr<Tfcm4> engine;

  // Creates the engine over the two records (built now) and resets its calculation record.
  Tfcm4& make();
  bool logged(std::string_view fragment) const;
};

// A field of the calculation record as the checks write it: "" when the field is empty, grades
// with a decimal point ("6.8", "-1"), texts as they are.
std::string campo(const Tfcm4& e, std::string_view nome);

// One case of a stage of the computation, on in-memory records: the formula record (the unit-path
// or the semester-path default with some columns changed or dropped), the grade record, the
// calculation record as the earlier stages left it, and what the stage must leave in it.
struct CasoEtapa {
  const char* name;
  std::vector<std::pair<const char*, Valor>> formula = {};
  std::vector<std::pair<const char*, double>> nota = {};
  std::vector<std::pair<const char*, const char*>> calc = {};      // grade texts; "" clears
  std::vector<std::pair<const char*, const char*>> expected = {};  // as `campo` gives them
  int cliente = 1;
  std::vector<int> contadores = {};         // typed values of units 1, 2, ...
  std::vector<const char*> semNota = {};    // columns the grade record lacks
  std::vector<const char*> semFormula = {}; // columns the formula record lacks
  std::vector<std::pair<const char*, double>> notaDepois = {};  // grade record afterwards
};

enum class Caminho { Unidades, Semestres };

// Builds the engine of a case, runs `etapa` on it and checks the expected fields; returns what the
// engine logged.
std::vector<std::string> rodarEtapa(const CasoEtapa& c, Caminho caminho, void (*etapa)(Tfcm4&));

// A fresh copy of the school fixture (test seed) opened through the embedded engine, removed at
// the end.
class SchoolDb {
 public:
  SchoolDb();
  ~SchoolDb();
  SchoolDb(const SchoolDb&) = delete;
  SchoolDb& operator=(const SchoolDb&) = delete;

  db::Connection& connection() { return *con_; }
  // Runs statements without parameters (fixture rows).
  void exec(const std::string& sql);
  // The first column of the first row as text; std::nullopt for NULL or no row.
  std::optional<std::string> scalar(const std::string& sql);
  std::string year() const { return year_; }

  // The rounding lookup as grade entry declares it, and a scratch query, both on this database.
  db::Query& arred() { return *arred_; }
  db::Query& temp() { return *temp_; }

  // Wires the database inputs of an engine: Arred, Temp, FdConnection.
  void wire(Tfcm4& e);

 private:
  std::string path_;
  std::string year_;
  std::unique_ptr<db::Connection> con_;
  std::unique_ptr<db::Query> arred_;
  std::unique_ptr<db::Query> temp_;
};

}  // namespace apit8::grades::testing
