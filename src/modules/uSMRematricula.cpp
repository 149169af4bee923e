#include "modules/uSMRematricula.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <vector>

#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "platform/http/Client.h"
#include "shared/HttpSettings.h"
#include "shared/Settings.h"
#include "shared/uDados.h"
#include "shared/uJson.h"

namespace apit8 {

namespace {

constexpr std::string_view kSecao = "TSM";
constexpr std::string_view kTermos = "TermServiceURL";
constexpr std::size_t kMaxAnswer = std::size_t{8} << 20;

const settings::Declare kSettings{
    {.section = kSecao,
     .key = kTermos,
     .meaning = "the base address of the platform operator's web API whose resource \"termo\" lists the "
                "students who accepted the enrolment terms (it ends in \"/webapiqde/api/\"; none: moListAlunos fails)"},
};

// The student codes of the enrolment-term list of the school and year, in the service's order.
std::vector<long long> codigosDoServico(const std::string& escola, const std::string& ano) {
  std::string base = format::Trim(DeploySettings::instance().read(kSecao, kTermos));
  if (base.empty()) throw std::runtime_error("deploy.ini: [TSM] TermServiceURL is not set");
  if (base.back() != '/') base += '/';
  const http::Answer resposta = http::send({.method = "GET",
                                            .url = base + "termo?Escola=" + http::percentEncode(escola) +
                                                   "&Codigo=&Ano=" + http::percentEncode(ano) + "&Descricao=",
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

// A follow-up row with what orders it: the student's name as the school database compares it
// (its WIN1252 bytes, the shorter one padded with blanks; NULL first) and the code.
struct Linha {
  std::string objeto;  // its object's escaped text
  bool nomeNulo = true;
  std::string nome;
  long long codigo = 0;
};

Linha linha(db::DataSet& q) {
  Linha l;
  l.objeto = json::writeEscaped(TJson::Json().rowToJson(q));
  const db::Field& nome = q.fieldByName("DESCRICAO");
  l.nomeNulo = nome.isNull();
  l.nome = format::Utf8ToCp1252(nome.asString());
  l.codigo = q.fieldByName("CODIGO").asLargeInt();
  return l;
}

bool antes(const Linha& a, const Linha& b) {
  if (a.nomeNulo != b.nomeNulo) return a.nomeNulo;
  const std::size_t n = std::max(a.nome.size(), b.nome.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(i < a.nome.size() ? a.nome[i] : ' ');
    const auto cb = static_cast<unsigned char>(i < b.nome.size() ? b.nome[i] : ' ');
    if (ca != cb) return ca < cb;
  }
  return a.codigo < b.codigo;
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

  db::Query& q = form.qryAlunos;
  std::vector<Linha> linhas;
  try {
    for (std::size_t de = 0; de < codigos.size(); de += forms::kCodigosPorConsulta) {
      const std::size_t n = std::min(forms::kCodigosPorConsulta, codigos.size() - de);
      q.close();
      q.setSQL(forms::acompanhamentoSql(n));
      for (std::size_t i = 0; i < n; ++i) {
        const std::string nome = forms::parametroDoCodigo(i + 1);
        q.declare(nome, db::ParamType::Integer);
        q.paramByName(nome).setInteger(codigos[de + i]);
      }
      const std::size_t antesDaParte = linhas.size();
      frame::cadaLinha(
          q, [&](db::DataSet& l) { linhas.push_back(linha(l)); }, [&] { linhas.resize(antesDaParte); });
    }
  } catch (const std::exception& e) {
    Conexao.close();
    return Answer::direct(400, TJson::Json().queryFailure(q.name(), e));
  }
  Conexao.close();
  if (linhas.empty()) return Answer::notFound();

  // Each chunk comes in the statement's order; the chunks are merged into it.
  std::stable_sort(linhas.begin(), linhas.end(), [](const Linha& a, const Linha& b) { return antes(a, b); });
  std::string lista = "[";
  for (Linha& l : linhas) {
    if (lista.size() > 1) lista += ',';
    lista += l.objeto;
    std::string().swap(l.objeto);
  }
  lista += ']';
  return Answer::direct(200, std::move(lista));
}

}  // namespace apit8
