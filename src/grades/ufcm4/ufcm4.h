// The grade engine: every derived grade, average and the result code of one student in one
// subject, computed from the school's formula record and the student's grades, and stored in the
// student's row of table nota.
//
// Use: create one engine per student and subject, set the inputs below, call `Calcular` once,
// read `Calculo()`, destroy the engine. Nothing the caller hands in is owned or freed by the
// engine. Committing or rolling back is the caller's business: the engine writes on the
// connection of `Temp` inside whatever transaction is open there.
//
// Failures propagate out of `Calcular` as exceptions with a message fit for the operator
// (database errors with the database's text, `EConfiguracaoFormula` for a setting that makes a
// rule impossible, format::EConvertError for a typed value that is no number). Failures that the
// computation passes over by design (a unit formula that does not evaluate, a guarded step of the
// result code, a typed value that cannot be read) keep their documented values and are reported
// through `OnLog`.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "grades/ufcm4/Calculo.h"
#include "grades/ufcm4/Campos.h"
#include "grades/ufcm4/Digitada.h"
#include "grades/ufcm4/GradeValue.h"

namespace apit8::db {
class Connection;
class DataSet;
class Field;
class Query;
}  // namespace apit8::db

namespace apit8::grades {

class TCStyleParser;

// What the write of a student's grades needs to know of the school database, the same for every
// student: the columns of table nota (upper case) and whether the school keeps grades per school
// year (conf row 1 = 1) rather than per course.
struct TTabelaNota {
  std::set<std::string> colunas;
  bool porAno = false;
  // Reads both (the catalogue once, conf row 1 once).
  static TTabelaNota ler(db::Connection& con);
  // Reads conf row 1 alone.
  static bool lerPorAno(db::Connection& con);
};

// A failure of the engine itself: a missing input, a statement that wrote nothing.
class ECalculoNota : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A setting of the school's formula record that makes a rule impossible (a divisor of 0); the
// message names the setting.
class EConfiguracaoFormula : public ECalculoNota {
 public:
  using ECalculoNota::ECalculoNota;
};

class Tfcm4 {
 public:
  using TLogCallback = std::function<void(const std::string& mensagem)>;

  Tfcm4();
  virtual ~Tfcm4();
  Tfcm4(const Tfcm4&) = delete;
  Tfcm4& operator=(const Tfcm4&) = delete;

  // --- Inputs, set before `Calcular` --------------------------------------------------------
  // The formula record: the school's row of formcalcmedia3 for the subject, with `notamaxima`
  // of the school year and `gcliente`; columns are read by name.
  db::DataSet* fcm3 = nullptr;
  // The student's grade record (current row): `codigo`, `ano`, `disciplina`, `idCurso`,
  // `Usuario`, `tpCliente`, `NaoFezProvaFinal` and one field per typed column. `Calcular` edits
  // it in place (blanks become -1, typed values are copied in); it is never written back.
  db::DataSet* Nota = nullptr;
  // The rounding lookup over table arredondamento, with the parameters `valor` and `idFcm3`.
  db::Query* Arred = nullptr;
  // A scratch query on the caller's connection: the write of table nota runs on it, and its SQL
  // holds the last statement afterwards.
  db::Query* Temp = nullptr;
  // The computed columns of table nota that the caller wants written, as three views of one
  // list: "A, B", ":A, :B" and "A = :A, B = :B" (the last two may be left empty).
  std::string Campos;
  std::string Values;
  std::string Update;
  // The typed-grades list, one entry per element ("##0.0;VA10;7.5;D"); see Digitada.h.
  std::vector<std::string> Digitada;
  int gCliente = 0;                        // config.codigo: the customer school
  db::Connection* FdConnection = nullptr;  // for the queries of the result code
  int Codigo = 0;                          // the student
  std::string UsaNota;                     // "S": the subject is graded
  std::string Ano;                         // the current school year
  std::string Disciplina;                  // the subject's code
  TLogCallback OnLog;                      // receives what the computation passes over
  // Table nota as TTabelaNota::ler read it, for a caller that computes many students at once;
  // without it the engine reads it itself.
  const TTabelaNota* TabelaNota = nullptr;

  // --- Operations -----------------------------------------------------------------------------
  // Copies the typed grades into the grade record, computes every field of the calculation
  // record, and writes table nota. Runs once per engine: a second call fails.
  void Calcular();

  // The calculation record; its values stay readable until the engine is destroyed.
  const TCalculo& Calculo() const { return calculo_; }
  TCalculo& Calculo() { return calculo_; }

  // A grade text for table nota: "" for "-1" or a blank; otherwise the number (a point or a
  // comma as separator) formatted with the mask and written with a decimal point. A number whose
  // mask shows no digit for it (0 with "##") is written "0", never as the empty text of "no
  // grade". format::EConvertError when the text is not a number.
  static std::string addNota(std::string_view AFormato, std::string_view Anota);

  // The result code of the subject ("APR", "APC", "APF", "ARE", "REC", "RR", "DEP", "EMC",
  // "CON", "PF") from the calculation record as it stands.
  std::string zResultadoPorDisciplina();

 private:
  friend struct Tfcm4Probe;  // checks of the single steps

  // The three steps of `Calcular`.
  void calculoBeforePost();
  void calculoCalcFields();
  void calculoAfterPost();

  // Stages of the computation order, in their order.
  void etapaReinicio();
  void etapaUnidades();
  void etapaSemestres();
  void etapaPontosEPesos();
  void etapaMedias();
  void etapaProvaFinal();
  void etapaRecuperacao();
  void etapaFechamento();

  // Unit steps (u = 1 to 4); each returns a grade, -1 for none.
  Grade calcularFormulaUnidade(int u);
  Grade mediaUndAntesDaRec(int u);
  Grade mediaUndAntesDaRecPA(int u);
  Grade mediaUndAposRec(int u);
  Grade notaUnidade(int u);  // also writes GPONTO<u> and yMedAnual
  int pesoUnidadesSemNota();
  int faltas1Sem();
  int faltas2Sem();
  template <class T>
  static T iif(bool condicao, T a, T b) {
    return condicao ? a : b;
  }

  // Rounding.
  Grade arredondarPelaTabela(Grade v);
  Grade arredondarNota(Grade v, std::string_view flag);
  Grade notaMaxima();

  // `zResultado` of the school database: its `rresultadogeral`.
  int resultadoGeral(int Matricula, const std::string& AAno, int Und, const std::string& Semestre);

  // Inputs and helpers.
  db::DataSet& formula();
  db::DataSet& notas();
  // Columns of the formula record and of the grade record by name, without regard to case.
  db::Field& campoFormula(std::string_view coluna);  // EDatabaseError when missing
  db::Field* campoNota(std::string_view coluna);     // nullptr when missing
  db::Field& campoNotaExigido(std::string_view coluna);
  // The formula record's column as text, read once (the record does not change meanwhile).
  const std::string& opcao(std::string_view coluna);
  Grade valorFormula(std::string_view coluna);  // the formula record's column as a number
  int peso(int u);                              // edtPeso<u> as a whole number
  void log(const std::string& mensagem);

  // Helpers of the stages after the units.
  // A number setting of the formula record that holds a value other than -1 (NULL and blank are
  // not set).
  bool definido(std::string_view coluna);
  // A number setting that a rule needs: EConfiguracaoFormula naming it when it is NULL or blank.
  Grade numero(std::string_view coluna);
  std::int64_t inteiroFormula(std::string_view coluna);  // the same, as a whole number
  // A typed grade of the grade record; a column the record lacks (the school does not show it)
  // counts as not typed (-1).
  Grade digitada(std::string_view coluna);
  // A typed grade that an option of the formula record asks for: a grade record without the
  // column fails.
  Grade digitadaExigida(std::string_view coluna);
  // Changes a typed grade for the rest of the calculation (never written back); nothing when the
  // grade record lacks the column.
  void alterarDigitada(std::string_view coluna, Grade g);
  // A field of the calculation record; `definir` stores grades rounded half away from zero to one
  // decimal, so that what is stored, compared and written is the same value.
  const Cell& campo(std::string_view nome) const;
  void definir(std::string_view nome, const Cell& valor);
  void limpar(std::string_view nome);
  // Divisions by a setting or by a sum of settings: EConfiguracaoFormula with `configuracao` in
  // the message when the divisor is 0.
  static Cell dividir(const Cell& a, const Cell& divisor, const std::string& configuracao);
  bool porSemestre();  // chkSemestre "S": the year is averaged by semesters

  // Steps of the stages.
  void semestre1();
  void semestre2();
  void provaFinalMedia(bool caminhoSemestral);

  TCalculo calculo_;
  detail::TIndiceCampos indiceFormula_;
  detail::TIndiceCampos indiceNota_;
  std::unique_ptr<TCStyleParser> MyParser;
  std::array<int, 4> vAQteVADigitadas{};
  std::string gTexto;          // the last statement built for table nota
  std::string ultimaFormula_;  // the last unit formula handed to the evaluator
  bool calculado_ = false;
  bool notaMaximaAvisada_ = false;
  std::optional<Grade> notaMaxima_;
  std::array<std::optional<int>, 4> pesos_;  // edtPeso<u> as read
  struct OpcoesDaAvaliacao {                 // CHKVA1<i>, cmbOPVA1<i> and EDTPE<i> as read
    std::optional<std::string> conta, operador, peso;
  };
  std::array<OpcoesDaAvaliacao, 8> avaliacoes_;  // read once: the formula record does not change meanwhile
};

}  // namespace apit8::grades
