/*
 * Runs the grade calculation once per instance and gives the stages their access to its inputs.
 * Calcular checks both input records, copies the typed grades into the grade record, has the
 * calculation record filled and then the row of table nota written; later steps read what earlier
 * ones left, so the order is fixed. Settings of fcm3 and grades of Nota are read by column name
 * through two separate indexes, while the stages exchange results through calculo_. The number
 * readers differ mainly in how they treat a missing value: some return no grade or false, others
 * throw.
 */
#include "grades/ufcm4/ufcm4.h"

#include <cmath>

#include "grades/ParseExpr.h"
#include "grades/ufcm4/Campos.h"
#include "platform/db/DataSet.h"
#include "platform/format/Encoding.h"

namespace apit8::grades {

using detail::texto;
using detail::valor;

Tfcm4::Tfcm4() : MyParser(std::make_unique<TCStyleParser>()) {
  MyParser->SetCStyle(false);
  MyParser->SetOptimize(true);
}

// The destructor is defined here because the header only declares TCStyleParser, and unique_ptr
// needs the complete type to delete it.
Tfcm4::~Tfcm4() { MyParser.reset(); }

void Tfcm4::Calcular() {
  if (calculado_)
    throw ECalculoNota("Tfcm4: o cálculo já foi feito por esta instância; crie outra para calcular de novo");
  // Set before the checks below, so an instance whose first run throws also refuses a second one.
  calculado_ = true;
  // Both calls serve only for their checks: a missing or empty record throws here, before the
  // grade record is edited.
  formula();
  notas();
  calculoBeforePost();
  calculoCalcFields();
  calculoAfterPost();
}

// Copies the typed grades into the grade record. Blank and NULL fields become -1 first.
void Tfcm4::calculoBeforePost() {
  db::DataSet& nota = notas();
  for (std::size_t i = 0; i < nota.fieldCount(); ++i) {
    db::Field& f = nota.field(i);
    // Only a text can be blank; numbers are never written out to find it.
    const bool texto = f.type() == db::FieldType::Char || f.type() == db::FieldType::VarChar ||
                       f.type() == db::FieldType::Text || f.type() == db::FieldType::Blob;
    if (f.isNull() || (texto && format::Trim(f.asString()).empty())) f.setInteger(-1);
  }
  // Entries apply in list order, so a later entry for the same column overwrites an earlier one.
  for (const std::string& item : Digitada) {
    const TEntradaDigitada e = lerEntrada(item);
    db::Field* f = campoNota(e.CAMPO);
    if (f == nullptr || !e.digitada()) continue;
    if (detail::colunaDeControle(e.CAMPO)) {
      log("a coluna " + e.CAMPO + " não é uma nota digitada; a entrada foi ignorada");
      continue;
    }
    const std::string v = format::Trim(e.VALOR);
    if (v.empty()) {
      f->setInteger(-1);
      continue;
    }
    Grade g;
    if (!Grade::tryParse(detail::trocarPrimeiro(v, '.', ','), g)) {
      log("o valor '" + e.VALOR + "' digitado em " + e.CAMPO + " não é um número; a entrada foi ignorada");
      continue;
    }
    detail::definirNota(*f, g);
  }
}

std::string Tfcm4::addNota(std::string_view AFormato, std::string_view Anota) {
  std::string t = format::Trim(Anota);
  if (t.empty()) t = "-1";
  if (t == "-1") return {};
  // A typed 7.5 is parsed as 7,5 and, with the mask ##0.0, comes back as 7.5.
  for (char& c : t)
    if (c == '.') c = ',';
  std::string out = Grade::parse(t).format(AFormato);
  if (out.empty()) out = "0";
  for (char& c : out)
    if (c == ',') c = '.';
  return out;
}

db::DataSet& Tfcm4::formula() {
  if (fcm3 == nullptr) throw ECalculoNota("Tfcm4: o registro da fórmula (fcm3) não foi informado");
  if (fcm3->eof()) throw ECalculoNota("Tfcm4: o registro da fórmula (fcm3) está vazio");
  return *fcm3;
}

db::DataSet& Tfcm4::notas() {
  if (Nota == nullptr) throw ECalculoNota("Tfcm4: o registro de notas (Nota) não foi informado");
  if (Nota->eof()) throw ECalculoNota("Tfcm4: o registro de notas (Nota) está vazio");
  return *Nota;
}

db::Field& Tfcm4::campoFormula(std::string_view coluna) { return indiceFormula_.get(formula(), coluna); }

db::Field* Tfcm4::campoNota(std::string_view coluna) { return indiceNota_.find(notas(), coluna); }

db::Field& Tfcm4::campoNotaExigido(std::string_view coluna) { return indiceNota_.get(notas(), coluna); }

const std::string& Tfcm4::opcao(std::string_view coluna) { return indiceFormula_.textoFixo(formula(), coluna); }

Grade Tfcm4::valorFormula(std::string_view coluna) { return valor(campoFormula(coluna)); }

int Tfcm4::peso(int u) {
  // Weights are cached per unit at index u - 1; at() throws for a u outside 1 to 4. A setting of
  // 2.5 becomes 3, since llround rounds halves away from zero, and -1 passes through for the
  // callers to interpret.
  std::optional<int>& lido = pesos_.at(static_cast<std::size_t>(u - 1));
  if (!lido) lido = static_cast<int>(std::llround(valorFormula("edtPeso" + std::to_string(u)).toDouble()));
  return *lido;
}

void Tfcm4::log(const std::string& mensagem) {
  if (OnLog) OnLog("Tfcm4: " + mensagem);
}

// --- Helpers of the stages -------------------------------------------------------------------

bool Tfcm4::definido(std::string_view coluna) {
  // Unlike in numero, a blank setting is a normal answer here, but text that is no number still
  // throws instead of counting as not set.
  const db::Field& f = campoFormula(coluna);
  if (f.isNull() || format::Trim(texto(f)).empty()) return false;
  Grade g;
  if (!Grade::tryParse(detail::trocarPrimeiro(format::Trim(texto(f)), '.', ','), g))
    throw EConfiguracaoFormula("A configuração " + std::string(coluna) + " da fórmula de cálculo não é um número: '" +
                               texto(f) + "'");
  return !g.isNone();
}

Grade Tfcm4::numero(std::string_view coluna) {
  const db::Field& f = campoFormula(coluna);
  const std::string t = format::Trim(texto(f));
  Grade g;
  if (f.isNull() || t.empty())
    throw EConfiguracaoFormula("A configuração " + std::string(coluna) +
                               " da fórmula de cálculo não está preenchida e a regra escolhida precisa dela");
  if (!Grade::tryParse(detail::trocarPrimeiro(t, '.', ','), g))
    throw EConfiguracaoFormula("A configuração " + std::string(coluna) + " da fórmula de cálculo não é um número: '" +
                               t + "'");
  return g;
}

std::int64_t Tfcm4::inteiroFormula(std::string_view coluna) {
  return static_cast<std::int64_t>(std::llround(numero(coluna).toDouble()));
}

Grade Tfcm4::digitada(std::string_view coluna) {
  const db::Field* f = campoNota(coluna);
  return f == nullptr ? Grade::none() : valor(*f);
}

Grade Tfcm4::digitadaExigida(std::string_view coluna) { return valor(campoNotaExigido(coluna)); }

void Tfcm4::alterarDigitada(std::string_view coluna, Grade g) {
  if (db::Field* f = campoNota(coluna)) detail::definirNota(*f, g);
}

const Cell& Tfcm4::campo(std::string_view nome) const { return calculo_.fieldByName(nome).valor(); }

void Tfcm4::definir(std::string_view nome, const Cell& v) {
  TCampoCalculo& c = calculo_.fieldByName(nome);
  // Rounding on each store means that a running total is rounded at every addition, not once at
  // the end: 7.25 put in a Nota field is read back as 7.3. Empty cells and fields of other types
  // are stored as given.
  if (c.tipo() == TipoCampo::Nota && !v.isEmpty())
    c.set(arredondar1(v.asGrade()));
  else
    c.set(v);
}

void Tfcm4::limpar(std::string_view nome) { calculo_.fieldByName(nome).clear(); }

Cell Tfcm4::dividir(const Cell& a, const Cell& divisor, const std::string& configuracao) {
  // Only a divisor of 0 is refused here; an empty one goes on to the division of Cell.
  if (!divisor.isEmpty() && divisor.asGrade() == Grade())
    throw EConfiguracaoFormula("Divisão por zero no cálculo das médias: " + configuracao);
  return a / divisor;
}

bool Tfcm4::porSemestre() { return opcao("chkSemestre") == "S"; }

}  // namespace apit8::grades
