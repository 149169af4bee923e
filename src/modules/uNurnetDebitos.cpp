#include "modules/uNurnetDebitos.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "shared/Relogio.h"
#include "shared/Settings.h"
#include "shared/uDados.h"

namespace apit8 {

namespace {

const settings::Declare kSettings{
    {.section = "Portal",
     .key = "FimDaRenovacao",
     .byDefault = "2030-12-31",
     .meaning = "the last day (yyyy-mm-dd) on which the portal offers a student the contract renewal"},
};

// A day as the whole number of days since 30 December 1899.
std::string diaSerial(format::TDateTime dia) { return std::to_string(static_cast<long long>(std::trunc(dia))); }

format::TDateTime fimDaRenovacao() {
  const std::string texto = format::Trim(DeploySettings::instance().read("Portal", "FimDaRenovacao", "2030-12-31"));
  int ano = 0, mes = 0, dia = 0;
  char sobra = 0;
  format::TDateTime fim = 0;
  if (texto.size() != 10 || std::sscanf(texto.c_str(), "%4d-%2d-%2d%c", &ano, &mes, &dia, &sobra) != 3 ||
      !format::TryEncodeDate(ano, mes, dia, fim))
    throw std::runtime_error("O fim da renovação em deploy.ini ([Portal] FimDaRenovacao = \"" + texto +
                             "\") não é uma data aaaa-mm-dd");
  return fim;
}

// An amount of money in fixed point: ten-thousandths.
using DecimosDeMilesimo = std::int64_t;

// The value of a NUMERIC or integer field in ten-thousandths (halves away from zero beyond the
// fourth decimal); NULL is 0.
DecimosDeMilesimo decimosDeMilesimo(const db::Field& f) {
  if (f.isNull()) return 0;
  // The field's text is its exact decimal, with the format's decimal separator.
  const std::string texto = f.asString();
  const std::string separador = format::current()->DecimalSeparator;
  std::size_t i = 0;
  const bool negativo = !texto.empty() && texto[0] == '-';
  if (negativo) ++i;
  DecimosDeMilesimo inteiros = 0, fracao = 0;
  int casas = 0;
  bool arredondaParaCima = false;
  for (; i < texto.size() && texto.compare(i, separador.size(), separador) != 0; ++i) {
    if (texto[i] < '0' || texto[i] > '9') throw std::runtime_error("Valor inválido em " + f.name() + ": " + texto);
    inteiros = inteiros * 10 + (texto[i] - '0');
  }
  if (i < texto.size()) i += separador.size();
  for (; i < texto.size(); ++i) {
    if (texto[i] < '0' || texto[i] > '9') throw std::runtime_error("Valor inválido em " + f.name() + ": " + texto);
    if (casas < 4) {
      fracao = fracao * 10 + (texto[i] - '0');
      ++casas;
    } else if (casas == 4) {
      arredondaParaCima = texto[i] >= '5';
      ++casas;
    }
  }
  for (; casas < 4; ++casas) fracao *= 10;
  DecimosDeMilesimo v = inteiros * 10000 + fracao + (arredondaParaCima ? 1 : 0);
  return negativo ? -v : v;
}

// ",0.00" with the format's separators. The value passes through a double only to be written:
// a whole number of ten-thousandths far below 2^53 has a double whose shortest text is itself.
std::string moeda(DecimosDeMilesimo v) { return format::FormatFloat(",0.00", static_cast<double>(v) / 10000.0); }

json::Value moedaDoCampo(const db::Field& f) { return json::Value(moeda(decimosDeMilesimo(f))); }

}  // namespace

void TnurnetDebitos::registrar(rest::ServerClass& c) {
  using T = TnurnetDebitos;
  c.method("temDebito", &T::temDebito, {"codigo"}, Road::Message400);
  c.method("debitoaluno", &T::debitoaluno, {"codigo"}, Road::Rest500);
  c.method("temRenovacao", &T::temRenovacao, {"codigo"}, Road::Message400);
}

Answer TnurnetDebitos::temDebito(std::string codigo) {
  db::Query& q = form.QryTemDebito;
  q.open({{"codigo", static_cast<long long>(inteiro("codigo", codigo))}});
  const bool temAberto = !q.eof() && q.fieldByName("TOTAL").asLargeInt() > 0;
  q.close();
  json::Value o = json::Value::object();
  o.add("retorno", temAberto ? "S" : "N");
  return Answer::okRequest(std::move(o));
}

Answer TnurnetDebitos::debitoaluno(long long codigo) {
  static const frame::FieldMap kDebito{
      {"ParcelaAno", "PARCELAANO"},
      {.key = "DtVencimento",
       .field = "DTVENCIMENTO",
       .value =
           [](const db::Field& f) {
             return json::Value(f.isNull() ? std::string() : format::FormatDateTime("dd/mm/yyyy", f.asDateTime()));
           }},
      {"DIC", "DIC"},
      {.key = "ValTitulo", .field = "VALTITULO", .value = &moedaDoCampo},
      {.key = "ValCorrigido", .field = "VALCORRIGIDO", .value = &moedaDoCampo},
      {"IdFinanceiro", "IDFINANCEIRO"}};

  db::Query& q = form.QryDebito;
  q.close();
  q.open({{"codigo", codigo}, {"hoje", db::Value::dateTime(relogio::hoje())}});
  if (q.eof()) {
    q.close();
    return Answer::notFound();
  }
  json::Value data = json::Value::array();
  DecimosDeMilesimo total = 0;
  for (q.first(); !q.eof(); q.next()) {
    data.push(frame::row(q, kDebito));
    total += decimosDeMilesimo(q.fieldByName("VALCORRIGIDO"));
  }
  q.close();
  json::Value o = json::Value::object();
  o.add("totalCount", json::Value(static_cast<std::int64_t>(data.size())));
  o.add("totalCorrigido", moeda(total));
  o.add("data", std::move(data));
  return Answer::object(std::move(o));
}

Answer TnurnetDebitos::temRenovacao(std::string codigo) {
  return Answer::rows(
      form.QryCR,
      {{"codigo", codigo}, {"diahoje", diaSerial(relogio::hoje())}, {"diafim", diaSerial(fimDaRenovacao())}});
}

}  // namespace apit8
