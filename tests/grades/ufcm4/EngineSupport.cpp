/*
 * Sets up the grade engine for tests, with records held in memory or with a private copy of a
 * Firebird database. A record is a list of columns with default values that tests override or
 * remove; the one-row dataset is made from it on first request. Engine joins a formula record and
 * a grade record to a new Tfcm4 and collects its log, and rodarEtapa drives one stage this way and
 * compares the calculated fields. The engine keeps pointers to the datasets, and changing a record
 * destroys its dataset, so records must be complete before make is called. SchoolDb supplies the
 * queries and connection for tests that need real tables.
 */
#include "EngineSupport.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/format/Encoding.h"

namespace apit8::grades::testing {

namespace fs = std::filesystem;

// Tests write grades with a point, but Grade::parse is given the decimal comma, so "7.5" is passed
// on as "7,5".
Grade g(std::string_view text) {
  std::string t(text);
  for (char& c : t)
    if (c == '.') c = ',';
  return Grade::parse(t);
}

// --- RecordBuilder ---------------------------------------------------------------------------

RecordBuilder::Column* RecordBuilder::find(std::string_view column) {
  // Column names match without regard to case, as in "gcliente" and "gCliente". The pointer leads
  // into the vector, so it does not survive adding or removing a column.
  for (auto& c : columns_)
    if (format::UpperCase(c.name) == format::UpperCase(column)) return &c;
  return nullptr;
}

// Appends without looking for a column of the same name; a duplicate would be hidden from find,
// which returns the first. It leaves an already built dataset as it is, so columns are added
// before dataset() is first called.
void RecordBuilder::add(std::string name, db::FieldType type, Valor value) {
  columns_.push_back({std::move(name), type, std::move(value)});
}

// Changes an existing column and keeps its type. An unknown name throws, so a misspelt column in a
// test case is reported instead of silently testing the defaults.
RecordBuilder& RecordBuilder::set(std::string_view column, Valor value) {
  Column* c = find(column);
  if (c == nullptr) throw std::invalid_argument("no column " + std::string(column) + " in the builder");
  c->value = std::move(value);
  // The built dataset no longer matches the columns. Dropping it makes the next dataset() call
  // build a new one, and references to the old one become invalid.
  built_.reset();
  return *this;
}

// Removes the column itself, to imitate a record that lacks it; an absent column is not the same
// as a NULL value. Removing a name that does not exist is no error.
RecordBuilder& RecordBuilder::without(std::string_view column) {
  std::erase_if(columns_, [&](const Column& c) {
    return format::UpperCase(c.name) == format::UpperCase(column);
  });
  built_.reset();
  return *this;
}

db::MemDataSet& RecordBuilder::dataset() {
  // Repeated calls return the same object until set or without drops it, so the pointer given to
  // the engine stays valid as long as the record is left alone.
  if (built_) return *built_;
  built_ = std::make_unique<db::MemDataSet>("Record");
  for (const auto& c : columns_)
    built_->addColumn({c.name, c.type, c.type == db::FieldType::Numeric ? 1 : 0});
  built_->append();
  // Fields were added in the order of columns_, so the same index serves both. The value's own
  // type picks the setter, not the column's type; a value that holds none of the three becomes
  // NULL.
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    db::Field& f = built_->field(i);
    const Valor& v = columns_[i].value;
    if (const auto* n = std::get_if<long long>(&v)) f.setInteger(*n);
    else if (const auto* d = std::get_if<double>(&v)) f.setFloat(*d);
    else if (const auto* s = std::get_if<std::string>(&v)) f.setString(*s);
    else f.clear();
  }
  built_->first();
  return *built_;
}

// --- FormulaRecord ---------------------------------------------------------------------------

FormulaRecord::FormulaRecord() {
  using T = db::FieldType;
  auto num = [this](const std::string& name, double v) { add(name, T::Numeric, v); };
  auto txt = [this](const std::string& name, std::string v) { add(name, T::VarChar, std::move(v)); };
  // Defaults describe a plain formula: four units of weight 1, factors of 1, a pass mark of 6 and
  // 5 for the final exam. A number of -1 means the setting is not in use. Expected values in the
  // tests are worked out from these numbers, so changing one shifts results in cases that do not
  // mention it.
  add("codigo", T::Integer, 1LL);
  add("gcliente", T::Integer, 1LL);
  for (int u = 1; u <= 4; ++u) add("edtpeso" + std::to_string(u), T::Integer, 1LL);
  for (int u = 1; u <= 4; ++u) num("edtfatormed" + std::to_string(u) + "und", 1);
  for (int u = 1; u <= 4; ++u) num("edtfatorrec" + std::to_string(u), 1);
  for (int i = 0; i < 8; ++i) txt("cmbopva1" + std::to_string(i), "+");
  num("edtmedanual", 6);
  num("edtmedprovafinal", 5);
  num("edtmedrec", 5);
  txt("chkOPDividirTotPontosPeloPeso", "S");
  txt("cmbOpProvaFinal", "");
  txt("cmbOpFatorProvaFinal", "");
  num("edtfatorprovafinal", -1);
  num("edtfatormediafinal", -1);
  num("edtMedFinalIgualadaAposRec", -1);
  txt("cmbOpMediaAnual", "Soma dos pesos mesmo que não tenha nota digitada");
  txt("cmbopmed1undantrec", "D");
  txt("cmboprec1und", "");
  txt("cmboprecuperacao", "");
  txt("cmb1cons", "");
  txt("cmb2cons", "");
  txt("cmbconselhofinal", "");
  txt("cmbopfatormediafinal", "");
  num("edtfator1", -1);
  for (int i = 0; i < 8; ++i) num("edtpe" + std::to_string(i), 1);
  for (int i = 0; i < 8; ++i) txt("chkva1" + std::to_string(i), i <= 2 ? "S" : "N");
  for (int u = 1; u <= 4; ++u) txt("chknota" + std::to_string(u) + "arrend", "N");
  txt("chkmedanualarrend", "N");
  txt("chkmediafinalarrend", "N");
  num("edtfatorrecuperacao", -1);
  num("notamaxima", 10);
  txt("chkSemestre", "N");
  num("edtmfminimaapospf", -1);
  txt("cmbformula1semestre", "");
  txt("cmbformula2semestre", "");
  num("edtmed1semigualadaantesrec", -1);
  num("edtmed1semigualadaaposrec", -1);
  num("edtmed2semigualadaantesrec", -1);
  num("edtmed2semigualadaaposrec", -1);
  txt("cmbrec1sem", "");
  txt("cmbrec2sem", "");
  txt("cmbOPFatorRec1Sem", "");
  num("edtFatorRec1Sem", -1);
  txt("cmbOPFatorMed1Sem", "");
  num("edtFatorMed1Sem", -1);
  txt("cmb1ConselhoSemestre", "");
  txt("cmb2ConselhoSemestre", "");
  num("edtDivMFRec", -1);
  num("mediarec", -1);
}

FormulaRecord FormulaRecord::unidades() { return FormulaRecord(); }

// Starts from the same defaults and turns on the semester path, in which units 1 and 2 make the
// first semester's mean and units 3 and 4 the second's.
FormulaRecord FormulaRecord::semestres() {
  FormulaRecord r;
  r.set("chkSemestre", std::string("S"));
  r.set("chkOPDividirTotPontosPeloPeso", std::string("N"));
  r.set("cmbformula1semestre", std::string("Somar 1ª e 2ª unidades, depois dividir por 2"));
  r.set("cmbformula2semestre", std::string("Somar 3ª e 4ª unidades, depois dividir por 2"));
  return r;
}

// --- GradeRecord -----------------------------------------------------------------------------

namespace {

std::string currentYear() {
  const auto now = std::chrono::system_clock::now();
  // The clock counts days in UTC, so around New Year the result can differ from the local calendar
  // year.
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(now)};
  return std::to_string(static_cast<int>(ymd.year()));
}

}  // namespace

GradeRecord::GradeRecord(long long codigo, std::string ano, std::string disciplina, long long idCurso,
                         long long usuario) {
  using T = db::FieldType;
  // An empty year stands for the current one, which is also what SchoolDb::wire gives the engine,
  // so the two agree by default.
  if (ano.empty()) ano = currentYear();
  add("codigo", T::Integer, codigo);
  add("ano", T::VarChar, ano);
  add("disciplina", T::VarChar, disciplina);
  add("idCurso", T::Integer, idCurso);
  add("usuario", T::Integer, usuario);
  add("tpCliente", T::Integer, 1LL);
  add("NaoFezProvaFinal", T::VarChar);
  // Grades and absences start at -1, meaning nothing typed; 0 would be a real grade and would
  // count in the means.
  auto grade = [this](const std::string& name) { add(name, T::Numeric, -1.0); };
  // The first digit is the unit and the second the position within it: VA10 is the first grade of
  // unit 1 and VA47 the last of unit 4. The recovery grades repeat the names with REC at the end.
  for (int u = 1; u <= 4; ++u)
    for (int i = 0; i < 8; ++i) grade("VA" + std::to_string(u) + std::to_string(i));
  for (int u = 1; u <= 4; ++u)
    for (int i = 0; i < 8; ++i) grade("VA" + std::to_string(u) + std::to_string(i) + "REC");
  for (int u = 1; u <= 4; ++u) grade("REC" + std::to_string(u));
  for (int u = 1; u <= 4; ++u) {
    grade("PA" + std::to_string(u) + "1");
    grade("PA" + std::to_string(u) + "2");
  }
  for (const char* c : {"conselho1", "conselho2", "conselhofinal", "recuperacao", "provafinal"}) grade(c);
  for (int u = 1; u <= 4; ++u) grade("falta" + std::to_string(u));
}

// --- Engine ----------------------------------------------------------------------------------

Tfcm4& Engine::make() {
  engine = std::make_unique<Tfcm4>();
  // The engine receives plain addresses of datasets owned by the two records. Calling set or
  // without after this point would leave it pointing at a destroyed dataset; make has to be called
  // again then.
  engine->fcm3 = &formula.dataset();
  engine->Nota = &nota.dataset();
  // The callback holds the address of this Engine, so the object must stay in place while its
  // Tfcm4 is in use. Logs are not cleared here and add up over repeated calls of make.
  engine->OnLog = [this](const std::string& m) { logs.push_back(m); };
  engine->Codigo = 10;
  engine->Disciplina = "MAT";
  engine->UsaNota = "S";
  Tfcm4Probe::reset(*engine);
  return *engine;
}

bool Engine::logged(std::string_view fragment) const {
  for (const auto& l : logs)
    if (l.find(fragment) != std::string::npos) return true;
  return false;
}

// --- Stage cases ----------------------------------------------------------------------------

std::string campo(const Tfcm4& e, std::string_view nome) {
  // Gives the field in the form the expected values use: an empty field as an empty string, a
  // grade with a point in place of the comma, and other types as their own text.
  const TCampoCalculo& c = e.Calculo().fieldByName(nome);
  if (c.isEmpty()) return {};
  if (c.tipo() != TipoCampo::Nota) return c.asString();
  std::string t = c.asGrade().text();
  for (char& ch : t)
    if (ch == ',') ch = '.';
  return t;
}

// Runs one stage on a fresh engine and checks the fields afterwards. The log is returned rather
// than checked, so a caller can require that it is empty.
std::vector<std::string> rodarEtapa(const CasoEtapa& c, Caminho caminho, void (*etapa)(Tfcm4&)) {
  SCOPED_TRACE(c.name);
  Engine t;
  // The path replaces the whole formula record, so it comes before the case's own settings, which
  // would otherwise be lost. Columns are removed after values are set, because set throws on a
  // column that is gone.
  if (caminho == Caminho::Semestres) t.formula = FormulaRecord::semestres();
  for (const auto& [col, v] : c.formula) t.formula.set(col, v);
  for (const char* col : c.semFormula) t.formula.without(col);
  for (const auto& [col, v] : c.nota) t.nota.set(col, v);
  for (const char* col : c.semNota) t.nota.without(col);
  Tfcm4& e = t.make();
  e.gCliente = c.cliente;
  for (const auto& [field, v] : c.calc) {
    // An empty text clears the field, which differs from a grade of -1; other texts are stored as
    // grades.
    if (std::string(v).empty()) e.Calculo().fieldByName(field).clear();
    else e.Calculo().set(field, g(v));
  }
  // Counters are listed from index 0, while units are numbered from 1.
  for (std::size_t u = 0; u < c.contadores.size(); ++u)
    Tfcm4Probe::setContador(e, static_cast<int>(u + 1), c.contadores[u]);
  etapa(e);
  for (const auto& [field, v] : c.expected) EXPECT_EQ(campo(e, field), v) << field;
  // Both sides go through Grade, so the comparison is made between grades and not between raw
  // doubles.
  for (const auto& [col, v] : c.notaDepois)
    EXPECT_EQ(Grade::fromDouble(t.nota.dataset().fieldByName(col).asFloat()), Grade::fromDouble(v)) << col;
  return t.logs;
}

// --- SchoolDb --------------------------------------------------------------------------------

namespace {

// The rounding lookup of grade entry: the replacement of the row whose range holds the
// fraction of the value (fraction ranges end below 1) or the value itself.
constexpr const char* kSqlArred =
    "select case when a.ff < 1 then a.vf + floor(cast(:valor as numeric(9,4))) else a.vf end "
    "from arredondamento a "
    "where a.id_fcm3 = :idFcm3 "
    "and (cast(cast(:valor as numeric(9,4)) - floor(cast(:valor as numeric(9,4))) as numeric(4,2)) "
    "     between a.fi and a.ff "
    "  or cast(:valor as numeric(9,4)) between a.fi and a.ff) "
    "order by a.id";

fs::path workDir() {
  // Made once per process. The process id in the name keeps test programs that run at the same
  // time out of each other's files.
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("apit8-enginetest-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

SchoolDb::SchoolDb() : year_(currentYear()) {
  // Numbers the copies so that several SchoolDb objects in one process get separate files; atomic,
  // so that objects made on different threads do not share a number.
  static std::atomic<int> counter{0};
  path_ = (workDir() / ("school-" + std::to_string(++counter) + ".fdb")).string();
  // Working on a copy lets a test change the data freely without touching the template or the
  // other tests.
  fs::copy_file(APIT8_ENGINE_TEMPLATE, path_, fs::copy_options::overwrite_existing);
  db::ConnectionParams p;
  p.driver = db::Driver::Firebird;
  p.database = path_;
  p.user = "SYSDBA";
  p.characterSet = "UTF8";
  con_ = std::make_unique<db::Connection>("Conexao", p);
  // Without pooling, closing the connection really ends it; a pooled one could keep the file open
  // when the destructor removes it.
  con_->setPooling(db::Pooling::Unpooled);
  arred_ = std::make_unique<db::Query>("QryRound", con_.get(), kSqlArred);
  temp_ = std::make_unique<db::Query>("QryTemp", con_.get());
}

SchoolDb::~SchoolDb() {
  // The order matters: the queries hold a pointer to the connection and go first, then the
  // connection is closed, and the file is deleted last, once nothing has it open.
  arred_.reset();
  temp_.reset();
  con_->close();
  con_.reset();
  std::error_code ec;
  // With the error code a failed removal is ignored instead of throwing out of the destructor.
  fs::remove(path_, ec);
}

void SchoolDb::exec(const std::string& sql) { con_->ExecSQL(sql); }

std::optional<std::string> SchoolDb::scalar(const std::string& sql) {
  db::Query q("QryScalar", con_.get(), sql);
  q.open();
  // No row and a NULL in the first field both give nullopt; a caller that must tell them apart
  // needs another query.
  if (q.eof() || q.field(0).isNull()) return std::nullopt;
  return q.field(0).asString();
}

// Lends the engine pointers to objects this SchoolDb owns, so it must outlive the engine's use of
// them. It belongs after Engine::make, which creates a new Tfcm4 without these connections.
void SchoolDb::wire(Tfcm4& e) {
  e.Arred = arred_.get();
  e.Temp = temp_.get();
  e.FdConnection = con_.get();
  e.Ano = year_;
}

}  // namespace apit8::grades::testing
