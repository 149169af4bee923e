// TsmMOAluno: the student's dashboard.
#include "enrolment/usmMOAluno.h"

#include <array>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "shared/DocumentFolder.h"
#include "shared/Lib.h"
#include "shared/Settings.h"
#include "shared/uCrypto.h"
#include "shared/uDados.h"

namespace apit8 {

namespace {

const settings::Declare kSettings{
    {.section = "ReEnrolment",
     .key = "ContatoEscola11",
     .meaning = "the contact text (HTML) of the re-enrolment dashboard and eligibility check for school 11 (none: the "
                "common text)"},
    {.section = "ReEnrolment",
     .key = "ContatoEscola23",
     .meaning = "the contact text (HTML) of the re-enrolment dashboard and eligibility check for school 23 (none: the "
                "common text)"},
    {.section = "ReEnrolment",
     .key = "ContatoEscola92",
     .meaning = "the contact text (HTML) of the re-enrolment dashboard and eligibility check for school 92 (none: the "
                "common text)"},
    {.section = "ReEnrolment",
     .key = "ContatoEscola174",
     .meaning = "the contact text (HTML) of the re-enrolment dashboard and eligibility check for school 174 (none: the "
                "common text)"},
};

const char* const kContatoComum = "Entre em contato com a instituição de ensino.";

// The value of a NUMERIC or whole-number field in cents, exactly (from its decimal text, so no
// binary fraction comes between); past two decimals rounded half away from zero. NULL is 0.
std::int64_t centavos(const db::Field& f) {
  if (f.isNull()) return 0;
  const std::string texto = f.asString();
  std::size_t i = 0;
  const bool negativo = !texto.empty() && texto[0] == '-';
  if (negativo) ++i;
  std::int64_t inteiro = 0;
  for (; i < texto.size() && std::isdigit(static_cast<unsigned char>(texto[i])); ++i)
    inteiro = inteiro * 10 + (texto[i] - '0');
  std::int64_t fracao = 0;
  int casas = 0;
  bool arredondaParaCima = false;
  if (i < texto.size()) {  // the decimal separator
    for (++i; i < texto.size() && std::isdigit(static_cast<unsigned char>(texto[i])); ++i, ++casas) {
      if (casas < 2)
        fracao = fracao * 10 + (texto[i] - '0');
      else if (casas == 2)
        arredondaParaCima = texto[i] >= '5';
    }
  }
  if (i != texto.size())
    throw std::runtime_error("O campo " + f.name() + " não tem um valor em dinheiro: \"" + texto + "\"");
  for (; casas < 2; ++casas) fracao *= 10;
  const std::int64_t c = inteiro * 100 + fracao + (arredondaParaCima ? 1 : 0);
  return negativo ? -c : c;
}

// The field's text in the dashboard: fixed-point decimals as money, every other field as its text.
json::Value textoDoCampo(const db::Field& f) {
  if (f.type() == db::FieldType::Numeric) return TsmMOAluno::dinheiro(centavos(f));
  return f.asString();
}

// The current row as an object: each field by its name in upper case, with its text.
json::Value linha(db::DataSet& ds, json::Value (*valor)(const db::Field&)) {
  json::Value o = json::Value::object();
  for (std::size_t i = 0; i < ds.fieldCount(); ++i) {
    const db::Field& f = ds.field(i);
    o.add(format::UpperCase(f.name()), valor(f));
  }
  return o;
}

json::Value comoTexto(const db::Field& f) { return f.asString(); }

// The full-time contract of each plan name, as its file begins (the school year first).
struct ContratoIntegral {
  std::string_view plano;
  std::string_view documento;
};
constexpr std::array<ContratoIntegral, 4> kContratosIntegrais{{
    {"INTEGRAL 4 DIAS", " CONTRATO TEMPO INTEGRAL - 4 DIAS"},
    {"INTEGRAL 5 DIAS", " CONTRATO TEMPO INTEGRAL - 5 DIAS"},
    {"INTEGRAL 4 DIAS - B", " CONTRATO TEMPO INTEGRAL BILINGUE - 4 DIAS"},
    {"INTEGRAL 5 DIAS - B", " CONTRATO TEMPO INTEGRAL BILINGUE - 5 DIAS"},
}};

json::Value objetoDescricao(std::string texto) {
  json::Value o = json::Value::object();
  o.add("descricao", std::move(texto));
  return o;
}

}  // namespace

void TsmMOAluno::registrar(rest::ServerClass& c) {
  c.method("updateAluno", &TsmMOAluno::updateAluno, {"Data"}, Road::Message400.logged());
}

std::string TsmMOAluno::contato(int escola) {
  for (int e : {11, 23, 92, 174}) {
    if (e != escola) continue;
    const std::optional<std::string> texto =
        DeploySettings::instance().find("ReEnrolment", "ContatoEscola" + std::to_string(escola));
    if (texto && !format::Trim(*texto).empty()) return *texto;
  }
  return kContatoComum;
}

std::string TsmMOAluno::dinheiro(const db::Field& campo) { return dinheiro(centavos(campo)); }

std::string TsmMOAluno::dinheiro(std::int64_t centavos) {
  const bool negativo = centavos < 0;
  std::uint64_t v = negativo ? std::uint64_t(0) - std::uint64_t(centavos) : std::uint64_t(centavos);
  const unsigned fracao = static_cast<unsigned>(v % 100);
  std::string inteiro = std::to_string(v / 100);
  for (std::size_t n = inteiro.size(); n > 3; n -= 3) inteiro.insert(n - 3, ".");
  std::string out = negativo ? "-" : "";
  out += inteiro;
  out += ',';
  out += char('0' + fracao / 10);
  out += char('0' + fracao % 10);
  return out;
}

Answer TsmMOAluno::updateAluno(json::Value Data) {
  const frame::Fechar fechar{Conexao, BD002};

  formatoBrasil();
  const std::int64_t codigo = chaveInteira(corpoObjeto(Data), "Codigo");
  const int escola = conf().config().codigo;
  conf().anoRematricula(Configuracao::Coluna::Chave);  // a school without the year fails here, plainly

  db::Query& aluno = registro.QryAluno;
  aluno.open({{"codigo", static_cast<long long>(codigo)}});
  if (aluno.eof()) return Answer::notFound();
  json::Value painel = linha(aluno, comoTexto);
  const std::string nome = frame::campo(aluno, "DESCRICAO");
  const std::string codigoTexto = frame::campo(aluno, "CODIGO");
  const std::string ano = frame::campo(aluno, "ANO");
  const std::string escolaTexto = frame::campo(aluno, "ESCOLA");

  painel.add("FINANCEIRO", textoJson(financeiro(codigo)));
  painel.add("PLANO", textoJson(plano(codigo)));
  pessoas(codigo, painel);

  const TDados::Values dados = TDados::Dados().values();
  std::optional<Integral> tempoIntegral;
  if (!format::Trim(dados.Server002).empty() || !format::Trim(dados.DataBase002).empty()) {
    tempoIntegral = integral(nome, ano);
    painel.add("integral", textoJson(tempoIntegral->planos));
  }
  arquivos(dados.Temp, escolaTexto, codigoTexto, ano, tempoIntegral ? &*tempoIntegral : nullptr, painel);

  form.QrySaida.open({});
  painel.add("saida", frame::rows(form.QrySaida, form.kSaida));
  painel.add("msgDefault", contato(escola));
  painel.add("mensagens", mensagens(codigo));
  return Answer::okRequest(std::move(painel));
}

json::Value TsmMOAluno::financeiro(std::int64_t codigo) {
  db::Query& q = form.QryBuscaFin;
  q.open({{"codigo", static_cast<long long>(codigo)}});
  json::Value parcelas = json::Value::array();
  for (q.first(); !q.eof(); q.next()) {
    json::Value parcela = linha(q, textoDoCampo);
    parcela.add("APAGAR", dinheiro(centavos(q.fieldByName("VALOR")) - centavos(q.fieldByName("DESCONTO"))));
    parcelas.push(std::move(parcela));
  }
  return parcelas;
}

json::Value TsmMOAluno::plano(std::int64_t codigo) {
  db::Query& q = form.QryBuscaPlano;
  q.open({{"codigo", static_cast<long long>(codigo)}});
  json::Value o = json::Value::object();
  for (const char* campo : {"ID", "ANO", "DESCRICAO", "CICLO", "TURNO"})
    o.add(campo, q.eof() ? std::string() : frame::campo(q, campo));
  return o;
}

void TsmMOAluno::pessoas(std::int64_t codigo, json::Value& painel) {
  db::Query& q = form.QryDados;
  q.open({{"codigo", static_cast<long long>(codigo)}});
  for (q.first(); !q.eof(); q.next())
    painel.add(format::Trim(frame::campo(q, "TAGSTRING")), textoJson(linha(q, comoTexto)));
}

TsmMOAluno::Integral TsmMOAluno::integral(const std::string& nome, const std::string& ano) {
  Integral r;
  db::Query& alunos = form.QryAlunoBD002;
  alunos.open({{"descricao", nome}});
  if (alunos.recordCount() > 1)
    throw std::runtime_error("O nome \"" + nome + "\" é de " + std::to_string(alunos.recordCount()) +
                             " alunos no segundo banco de dados");
  if (alunos.eof()) return r;
  const long long codigo = alunos.field(0).asLargeInt();
  r.codigo = alunos.field(0).asString();

  db::Query& escolhido = form.QryPlanoEscolhidoBD002;
  escolhido.open({{"codigo", codigo}});
  const std::string idEscolhido = escolhido.eof() ? std::string() : escolhido.field(0).asString();

  db::Query& planos = form.QryPlanosBD002;
  planos.open({{"codigo", codigo}, {"ano", ano}});
  for (planos.first(); !planos.eof(); planos.next()) {
    const std::string id = frame::campo(planos, "ID");
    const bool selecionado = !idEscolhido.empty() && id == idEscolhido;
    json::Value o = json::Value::object();
    o.add("id", id);
    o.add("descricao", frame::campo(planos, "DESCRICAO"));
    o.add("selected", selecionado);
    if (selecionado) r.planoEscolhido = frame::campo(planos, "DESCRICAO");
    r.planos.push(std::move(o));
  }
  return r;
}

void TsmMOAluno::arquivos(const std::string& temp, const std::string& escola, const std::string& codigo,
                          const std::string& ano, const Integral* integral, json::Value& painel) {
  // A school without a document folder has none of these files.
  std::optional<DocumentFolder> pasta;
  if (!format::Trim(temp).empty()) pasta.emplace(temp);
  auto achar = [&](const std::string& nome) -> std::optional<std::filesystem::path> {
    if (!pasta) return std::nullopt;
    return pasta->find(nome);
  };
  auto existe = [&](const std::string& nome) { return achar(nome).has_value(); };

  const std::string chave = codigo + "-" + ano;
  if (const std::optional<std::filesystem::path> contrato = achar("contrato-" + chave + ".pdf")) {
    painel.add("contrato_filename", "contrato-" + escola + "-" + chave + ".pdf");
    painel.add("contrato_base64", TCrypto::Crypto().ConvertToBase64(contrato->string()));
  } else {
    painel.add("contrato_filename", json::Value());
    painel.add("contrato_base64", json::Value());
  }
  painel.add("contrato_assinado", existe("contrato-" + chave + "_assinado.pdf"));

  bool integralAssinado = false;
  if (integral && !integral->codigo.empty()) {
    for (const ContratoIntegral& c : kContratosIntegrais) {
      if (c.plano != integral->planoEscolhido) continue;
      integralAssinado = existe(ano + std::string(c.documento) + "-" + integral->codigo + "-" + ano + "_assinado.pdf");
    }
  }
  painel.add("contrato_integral_assinado", integralAssinado);
  painel.add("contrato_clubinho_assinado", existe("contrato_clubinho-" + chave + "_assinado.pdf"));
  painel.add("termo_imagem_assinado", existe("TermoDeImagem-" + chave + "_assinado.pdf"));
}

json::Value TsmMOAluno::mensagens(std::int64_t codigo) {
  const std::optional<long long> usuario = conf().usuarioOnlineNumero();
  db::Query& o = form.QryObstaculos;
  o.open({{"codigo", static_cast<long long>(codigo)}, {"usuario", usuario}});
  db::Query& vagas = registro.QryVagas;
  vagas.open({{"codigo", static_cast<long long>(codigo)}});

  json::Value lista = json::Value::array();
  if (o.fieldByName("USUARIO").asLargeInt() == 0) lista.push(objetoDescricao("Informe o usuário da matrícula on-line"));
  if (vagas.eof() || vagas.field(0).asLargeInt() < 1)
    lista.push(objetoDescricao("Capacidade do curso esgotada, vagas indisponível neste momento!"));
  if (o.fieldByName("BLOQUEADO").asLargeInt() > 0) lista.push(objetoDescricao("O aluno está bloqueado."));
  if (o.fieldByName("PENDENTE").asLargeInt() > 0)
    lista.push(objetoDescricao("Existem algumas pendências que precisam ser resolvidas."));
  return lista;
}

}  // namespace apit8
