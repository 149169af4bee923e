#include "modules/uSMRematricula.h"

#include <set>
#include <stdexcept>
#include <vector>

#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "platform/http/Client.h"
#include "shared/HttpSettings.h"
#include "shared/Settings.h"
#include "shared/uDados.h"

namespace apit8 {

namespace {

constexpr std::string_view kSecao = "TSM";
constexpr std::string_view kTermos = "TermServiceURL";
constexpr std::size_t kMaxAnswer = std::size_t{8} << 20;

const settings::Declare kSettings{
    {.section = kSecao, .key = kTermos,
     .meaning = "the base address of the platform operator's web API whose resource \"termo\" lists the "
                "students who accepted the enrolment terms (it ends in \"/webapiqde/api/\"; none: moListAlunos fails)"},
};

// The student codes of the enrolment-term list of the school and year, in the service's order.
std::vector<long long> codigosDoServico(const std::string& escola, const std::string& ano) {
  std::string base = format::Trim(DeploySettings::instance().read(kSecao, kTermos));
  if (base.empty()) throw std::runtime_error("deploy.ini: [TSM] TermServiceURL is not set");
  if (base.back() != '/') base += '/';
  const http::Answer resposta =
      http::send({.method = "GET",
                  .url = base + "termo?Escola=" + http::percentEncode(escola) + "&Codigo=&Ano=" +
                         http::percentEncode(ano) + "&Descricao=",
                  .headers = {{"Accept", "application/json"}}},
                 outgoingHttpOptions(kMaxAnswer));
  if (resposta.status < 200 || resposta.status > 299)
    throw std::runtime_error("the enrolment-term service answered " + std::to_string(resposta.status));
  const json::Value lista = json::parse(resposta.body);
  if (!lista.isArray()) throw std::runtime_error("the enrolment-term service answered no list");
  std::vector<long long> codigos;
  for (std::size_t i = 0; i < lista.size(); ++i) {
    const json::Value& termo = lista[i];
    const json::Value* codigo = termo.isObject() ? termo.find("Codigo") : nullptr;
    if (!codigo || !(codigo->isNumber() || codigo->isString()))
      throw std::runtime_error("the enrolment-term service answered an element without \"Codigo\"");
    codigos.push_back(format::StrToInt(format::Trim(codigo->asText())));
  }
  return codigos;
}

}  // namespace

void TSMRematricula::registrar(rest::ServerClass& c) {
  c.method("moListAlunos", &TSMRematricula::moListAlunos, {}, Road::Rest500);
}

Answer TSMRematricula::moListAlunos() {
  form.qryTemp.open();
  const std::string escola = frame::campo(form.qryTemp, "ESCOLA");
  const std::string ano = frame::campo(form.qryTemp, "ANO");
  form.qryTemp.close();

  // Each student once: a code the service lists twice is bound once.
  std::vector<long long> codigos;
  std::set<long long> vistos;
  for (long long c : codigosDoServico(escola, ano))
    if (vistos.insert(c).second) codigos.push_back(c);
  if (codigos.empty()) return Answer::notFound();
  if (codigos.size() > forms::kMaxCodigos)
    throw std::runtime_error("the enrolment-term service listed " + std::to_string(codigos.size()) +
                             " students; at most " + std::to_string(forms::kMaxCodigos) + " are answered");

  db::Query& q = form.qryAlunos;
  q.close();
  q.setSQL(forms::acompanhamentoSql(codigos.size()));
  std::vector<std::pair<std::string, std::string>> valores;
  valores.reserve(codigos.size());
  for (std::size_t i = 0; i < codigos.size(); ++i) {
    const std::string nome = forms::parametroDoCodigo(i + 1);
    q.declare(nome, db::ParamType::Integer);
    valores.emplace_back(nome, std::to_string(codigos[i]));
  }
  return Answer::rows(q, std::move(valores));
}

}  // namespace apit8
