// TsmMOAtualizacao: registration data updates through one walk over a write statement's
// parameters, the change notice they build, and the cities and districts they name.
#include "enrolment/usmMOAtualizacao.h"

#include <chrono>
#include <optional>
#include <vector>

#include "enrolment/usmMOCorreio.h"
#include "enrolment/usmMOLinhaDeFalha.h"
#include "platform/db/Turn.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "platform/http/Client.h"
#include "shared/HttpSettings.h"
#include "shared/Lib.h"
#include "shared/Settings.h"
#include "shared/uDados.h"
#include "shared/uLog.h"

namespace apit8 {

namespace {

const settings::Declare kSettings{
    {.section = "ReEnrolment",
     .key = "CityServiceURL",
     .meaning =
         "the city service's base address, ending in /webapiqde/api/ (none: the updates that look a city up fail)"},
    {.section = "ReEnrolmentMail",
     .key = "Support",
     .meaning = "the support address that gets the notices of registration changes"},
    {.section = "ReEnrolmentMail",
     .key = "School14Copy1",
     .meaning = "school 14's first address for the notices of registration changes"},
    {.section = "ReEnrolmentMail", .key = "School14Copy2", .meaning = "school 14's second address for those notices"},
};

const char* const kCrLf = "\r\n";

struct Rotulo {
  std::string_view parametro, rotulo;
};
using Rotulos = std::vector<Rotulo>;

// The display labels of the student's values (written upper-cased) and of a person's.
const Rotulos kRotulosAluno{{"ENDERECO", "Endereço"},
                            {"COMPLEMENTO", "Complemento"},
                            {"NUMERO", "Número"},
                            {"CEP", "CEP"},
                            {"BAIRRO", "Bairro"},
                            {"MUNICIPIO", "Municipio"},
                            {"TELEFONER", "Telefone Residêncial"},
                            {"CELULAR", "Celular"},
                            {"DOCUMENTO", "CPF"},
                            {"RG", "RG"}};
const Rotulos kRotulosPessoa{{"ENDERECO", "ENDEREÇO"},
                             {"COMPLEMENTO", "COMPLEMENTO"},
                             {"NUMERO", "NÚMERO"},
                             {"CEP", "CEP"},
                             {"BAIRRO", "BAIRRO"},
                             {"TELEFONER", "TELEFONE RESIDENCIAL"},
                             {"CELULAR1", "CELULAR"},
                             {"CELULAR2", "CELULAR"},
                             {"EMAIL", "E-MAIL"},
                             {"EMAIL2", "E-MAIL"},
                             {"RG", "RG"},
                             {"DTNASC", "DATA DE NASCIMENTO"}};

std::string cabecalhoDaFiliacao(std::size_t elemento) {
  const char* const pessoa = elemento == 0 ? "DA MAE" : elemento == 1 ? "DO PAI" : "DO RESPONSAVEL PEDAGOGICO";
  return std::string("<h3>DADOS ") + pessoa + "</h3><hr/>";
}

// The city service: resource "municipio", query key "descricao"; the answer names the city, its
// IBGE code and its state.
struct MunicipioDoServico {
  std::string nome, ibge, uf;
};

MunicipioDoServico consultarMunicipio(const std::string& nome) {
  auto& s = DeploySettings::instance();
  std::string base = format::Trim(s.read("ReEnrolment", "CityServiceURL"));
  if (base.empty())
    throw std::runtime_error(
        "O endereço do serviço de municípios não está configurado (deploy.ini, [ReEnrolment] CityServiceURL)");
  if (base.back() != '/') base += '/';
  const http::Options opcoes = outgoingHttpOptions(std::size_t{64} * 1024);
  http::Answer resposta;
  try {
    resposta = http::send({.method = "GET", .url = base + "municipio?descricao=" + http::percentEncode(nome)}, opcoes);
  } catch (const http::Error& e) {
    throw std::runtime_error(std::string("O serviço de municípios falhou: ") + e.what());
  }
  if (resposta.status < 200 || resposta.status > 299)
    throw std::runtime_error("O serviço de municípios respondeu " + std::to_string(resposta.status) + " " +
                             resposta.reason + " para o município " + nome);
  if (format::Trim(resposta.body).empty()) throw std::runtime_error("O município " + nome + " é não existe!");
  json::Value v;
  try {
    v = json::parse(resposta.body);
  } catch (const std::exception&) {
  }
  auto membro = [&](std::string_view chave) -> std::string {
    const json::Value* m = v.isObject() ? v.find(chave) : nullptr;
    return m && !m->isArray() && !m->isObject() ? format::Trim(m->asText()) : std::string();
  };
  MunicipioDoServico m{format::UpperCase(membro("NO_MUNICIPIO")), membro("CO_MUNICIPIO"), membro("SG_UF")};
  if (m.nome.empty() || m.ibge.empty() || m.uf.empty())
    throw std::runtime_error("A resposta do serviço de municípios para " + nome +
                             " não é um município (NO_MUNICIPIO, CO_MUNICIPIO e SG_UF)");
  return m;
}

}  // namespace

void TsmMOAtualizacao::registrar(rest::ServerClass& c) {
  using T = TsmMOAtualizacao;
  // Each writes its own log line, naming the parameter it was at.
  c.method("updateAtualizaAluno", &T::updateAtualizaAluno, {"Data"}, Road::Message400);
  c.method("updateAtualizaContratante", &T::updateAtualizaContratante, {"Data"}, Road::Message400);
  c.method("updateAtualizaFiliacao", &T::updateAtualizaFiliacao, {"Data"}, Road::Message400);
}

// ---------------------------------------------------------------------------------------------
// The walk

enum class Ordem { CompararEPreencher, PreencherEComparar };
enum class Rotulagem { ComoEstao, Maiusculas };

struct TsmMOAtualizacao::Regras {
  Ordem ordem = Ordem::PreencherEComparar;
  const Rotulos* rotulos = nullptr;  // nullptr: nothing is compared
  Rotulagem rotulagem = Rotulagem::ComoEstao;
  std::string cabecalho;
};

// For each parameter of `escrita`, in order, named as the body key it comes from:
//   filling: what `especial` gives for it (districts, cities); a date parameter from "yyyy-mm-dd",
//     NULL when absent or blank; any other the value upper-cased and untrimmed, NULL when it is
//     blank or "NULL" (a whole-number parameter gets the number);
//   comparing (a parameter that is a field of `atuais` and a key of the body): the value
//     upper-cased, "NULL" as empty, trimmed (a date as dd/mm/yyyy; a blank date keeps the stored
//     one, so it is no change) against the stored text, trimmed; each difference is a line of the
//     fragment, under the heading written once.
// Returns the fragment; the statement is left bound, to be executed by the caller.
std::string TsmMOAtualizacao::percorrer(db::Query& escrita, const json::Value& corpo, db::DataSet* atuais,
                                        const Regras& regras, const Especial& especial) {
  std::string fragmento;
  auto comparar = [&](const db::Param& p, const std::string& nome) {
    if (!regras.rotulos || !atuais) return;
    const db::Field* campo = atuais->findField(nome);
    const std::optional<std::string> valor = textoOpcional(corpo, nome);
    if (!campo || !valor) return;
    std::string novo;
    if (p.type() == db::ParamType::Date) {
      if (format::Trim(*valor).empty()) return;
      novo = format::FormatDateTime("dd/mm/yyyy", isoParaData(*valor));
    } else {
      novo = format::UpperCase(*valor);
      if (novo == "NULL") novo.clear();
      novo = format::Trim(novo);
    }
    const std::string antigo = atuais->eof() ? std::string() : format::Trim(campo->asString());
    if (novo == antigo) return;
    std::string rotulo = nome;
    for (const Rotulo& r : *regras.rotulos)
      if (r.parametro == nome) rotulo = r.rotulo;
    if (regras.rotulagem == Rotulagem::Maiusculas) rotulo = format::UpperCase(rotulo);
    if (fragmento.empty()) fragmento = regras.cabecalho + kCrLf;
    fragmento += rotulo + ": " + htmlEscape(novo) + kCrLf + "<br/>" + kCrLf;
  };
  auto preencher = [&](db::Param& p, const std::string& nome) {
    db::Value valor;
    if (std::optional<db::Value> v = especial(nome)) {
      valor = std::move(*v);
    } else if (p.type() == db::ParamType::Date) {
      const std::optional<std::string> data = textoOpcional(corpo, nome);
      if (data && !format::Trim(*data).empty()) valor = db::Value::dateTime(isoParaData(*data));
    } else {
      const std::string texto = this->texto(corpo, nome);
      const std::string aparado = format::UpperCase(format::Trim(texto));
      if (!aparado.empty() && aparado != "NULL")
        valor = p.type() == db::ParamType::Integer ? db::Value(inteiro(nome, aparado))
                                                   : db::Value(format::UpperCase(texto));
    }
    valor.bindTo(p);
  };
  escrita.close();
  escrita.params().clearValues();
  for (db::Param& p : escrita.params()) {
    const std::string nome = format::UpperCase(p.name());
    vTexto = nome;
    if (regras.ordem == Ordem::CompararEPreencher) comparar(p, nome);
    preencher(p, nome);
    if (regras.ordem == Ordem::PreencherEComparar) comparar(p, nome);
  }
  return fragmento;
}

// ---------------------------------------------------------------------------------------------
// Cities and districts

std::int64_t TsmMOAtualizacao::codigoMunicipio(const std::string& municipio, std::string_view chave) {
  const std::string nome = format::UpperCase(format::Trim(municipio));
  if (auto it = municipios_.find(nome); it != municipios_.end()) return it->second;
  const MunicipioDoServico m = consultarMunicipio(nome);
  struct Lido {
    std::optional<std::int64_t> codigo;  // none: the city is not on file
    bool diferente = false;              // some row of it holds other values than the service's
  };
  const db::NamedValues valores{{"descricao", nome}, {"descricao2", m.nome}, {"ibge", m.ibge}, {"uf", m.uf}};
  auto ler = [&]() -> Lido {
    db::Query& q = form.QryMunicipioDiferente;
    q.open(valores);
    Lido l;
    if (!q.field(0).isNull()) l = {q.field(0).asLargeInt(), q.field(1).asLargeInt() > 0};
    q.close();
    return l;
  };
  const std::int64_t codigo =
      frame::nomeandoCampos({{"descricao", std::string(chave)}, {"descricao2", std::string(chave)}}, [&] {
        // A city on file with the service's values is only read: the updates that name it need no
        // turn and lock no row, so the families of one city do not wait for each other.
        if (const Lido l = ler(); l.codigo && !l.diferente) return *l.codigo;
        // The writes of one city take turns (of any host): of updates at the same moment that
        // name a new city, one files it and the others find it; a city whose values changed is
        // rewritten once.
        return db::runInTurn(
            Conexao, chaveDaVez("municipio", {format::UpperCase(m.nome)}), "codigoMunicipio", [&]() -> std::int64_t {
              const Lido l = ler();
              if (l.codigo) {
                if (l.diferente) form.QryUpdMunicipio.execSQL(valores);
                return *l.codigo;
              }
              const std::int64_t c = Conexao.nextKey("municipio");
              form.QryInsMunicipio.execSQL({{"codigo", c}, {"descricao", m.nome}, {"ibge", m.ibge}, {"uf", m.uf}});
              return c;
            });
      });
  municipios_[nome] = codigo;
  return codigo;
}

std::int64_t TsmMOAtualizacao::codigoBairro(const std::string& municipio, const std::string& bairro,
                                            const ChavesDoEndereco& chaves) {
  // The city first, so that a new district of a new city is filed under it.
  const std::string cidade = format::UpperCase(format::Trim(municipio));
  std::int64_t codigoCidade = 0;
  if (auto it = municipios_.find(cidade); it != municipios_.end()) {
    codigoCidade = it->second;
  } else {
    db::Query& q = form.QryMunicipio;
    frame::nomeandoCampos({{"descricao", std::string(chaves.municipio)}, {"descricao2", std::string(chaves.municipio)}},
                          [&] {
                            q.open({{"descricao", cidade}, {"descricao2", cidade}});
                          });
    codigoCidade = q.field(0).isNull() ? codigoMunicipio(cidade, chaves.municipio) : q.field(0).asLargeInt();
    q.close();
  }
  const std::string nome = format::UpperCase(format::Trim(bairro));
  auto ler = [&]() -> std::optional<std::int64_t> {
    db::Query& q = form.QryBairro;
    q.open({{"descricao", nome}, {"municipio", codigoCidade}});
    std::optional<std::int64_t> codigo;
    if (!q.field(0).isNull()) codigo = q.field(0).asLargeInt();
    q.close();
    return codigo;
  };
  return frame::nomeandoCampos({{"descricao", std::string(chaves.bairro)}}, [&] {
    // A district on file is only read; like a city, a new district of a city is filed once by
    // updates at the same moment, which take turns for it.
    if (const auto existente = ler()) return *existente;
    return db::runInTurn(
        Conexao, chaveDaVez("bairro", {std::to_string(codigoCidade), nome}), "codigoBairro", [&]() -> std::int64_t {
          if (const auto existente = ler()) return *existente;
          const std::int64_t codigo = Conexao.nextKey("bairro");
          form.QryInsBairro.execSQL({{"codigo", codigo}, {"descricao", nome}, {"municipio", codigoCidade}});
          return codigo;
        });
  });
}

db::Value TsmMOAtualizacao::bairro(const std::string& municipio, const std::string& bairro,
                                   const ChavesDoEndereco& chaves) {
  if (format::Trim(bairro).empty()) return {};
  return codigoBairro(municipio, bairro, chaves);
}

// ---------------------------------------------------------------------------------------------
// The notice

std::string TsmMOAtualizacao::avisoAnterior(std::int64_t codigo) {
  const std::optional<std::string> texto = QryLog().ler(codigo);
  return texto ? format::Trim(*texto) : std::string();
}

// The notice mailed to support (and at school 14 to the school too); once it went out the notice
// is emptied. A notice that could not be sent stays pending for the next update, and the answer
// is the same either way.
void TsmMOAtualizacao::enviarAviso(std::int64_t codigo, const std::string& aviso, int escola) {
  const std::string falha =
      "updateAtualizaContratante: o aviso de alterações do aluno " + std::to_string(codigo) + " não foi enviado: ";
  try {
    auto& s = DeploySettings::instance();
    db::Query& aluno = form.QryAluno;
    aluno.open({{"codigo", codigo}});
    const std::string nome = aluno.eof() ? std::string() : frame::campo(aluno, "DESCRICAO");
    aluno.close();
    std::string para = format::Trim(s.read("ReEnrolmentMail", "Support"));
    if (escola == 14)
      para += ";" + format::Trim(s.read("ReEnrolmentMail", "School14Copy1")) + ";" +
              format::Trim(s.read("ReEnrolmentMail", "School14Copy2"));
    if (const std::optional<std::string> motivo =
            enviarPelaConta(para, "ATUALIZACAO DO CADASTRO DE " + std::to_string(codigo) + "-" + nome,
                            {"<font face=\"courier new\">", aviso, "</font>"})) {
      TLog::Log().Add(falha + *motivo, true);
      return;
    }
  } catch (const std::exception& e) {
    TLog::Log().Add(falha + e.what(), true);
    return;
  }
  QryLog().post(codigo, std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Operations

Answer TsmMOAtualizacao::updateAtualizaAluno(json::Value Data) {
  return comLinhaDeFalha(
      [&] {
        const json::Value& corpo = corpoObjeto(Data);
        vTexto = "CODIGO";
        const std::int64_t codigo = chaveInteira(corpo, "CODIGO");
        form.QryAluno.open({{"codigo", codigo}});
        const std::string fragmento = percorrer(
            form.QryUpdAluno, corpo, &form.QryAluno,
            {Ordem::CompararEPreencher, &kRotulosAluno, Rotulagem::Maiusculas, "<h3>DADOS DO ALUNO</h3><hr/>"},
            [&](const std::string& nome) -> std::optional<db::Value> {
              if (nome == "BAIRRO") return bairro(texto(corpo, "MUNICIPIO"), texto(corpo, "BAIRRO"), {});
              if (nome == "MUNICIPIO") return db::Value(codigoMunicipio(texto(corpo, "MUNICIPIO"), "MUNICIPIO"));
              return std::nullopt;
            });
        form.QryUpdAluno.execSQL();
        // The update stands; a notice that cannot be written is only logged.
        try {
          QryLog().post(codigo, fragmento + avisoAnterior(codigo));
        } catch (const std::exception& e) {
          TLog::Log().Add("updateAtualizaAluno: o aviso de alterações do aluno " + std::to_string(codigo) +
                              " não foi gravado: " + e.what(),
                          true);
        }
        return Answer::okRequest();
      },
      [&](const std::string& m) { return "updateAtualizaAluno [" + vTexto + "]: " + m; });
}

Answer TsmMOAtualizacao::updateAtualizaContratante(json::Value Data) {
  return comLinhaDeFalha(
      [&] {
        const json::Value& corpo = corpoObjeto(Data);
        vTexto = "CODIGO";
        const std::int64_t codigo = chaveInteira(corpo, "CODIGO");
        form.QryPessoa.open({{"id", -1}, {"codigo", codigo}});
        const std::string fragmento = percorrer(
            form.QryUpdContratante, corpo, &form.QryPessoa,
            {Ordem::PreencherEComparar, &kRotulosPessoa, Rotulagem::ComoEstao, "<h3>DADOS DO CONTRATANTE</h3><hr/>"},
            [&](const std::string& nome) -> std::optional<db::Value> {
              if (nome == "BAIRRO") return bairro(texto(corpo, "MUNICIPIO"), texto(corpo, "BAIRRO"), {});
              return std::nullopt;
            });
        form.QryUpdContratante.execSQL();

        const std::string aviso = format::Trim(avisoAnterior(codigo) + fragmento);
        QryLog().post(codigo, aviso);
        const int escola = conf().config().codigo;
        if ((escola == 21 || escola == 14) && !aviso.empty()) enviarAviso(codigo, aviso, escola);

        const std::optional<std::string> rgres = textoOpcional(corpo, "RGRES");
        if (rgres && !format::Trim(*rgres).empty()) {
          percorrer(form.QryUpdRes, corpo, nullptr, {}, [&](const std::string& nome) -> std::optional<db::Value> {
            if (nome == "COBBAIRRO")
              return bairro(texto(corpo, "COBMUNICIPIO"), texto(corpo, "COBBAIRRO"), {"COBMUNICIPIO", "COBBAIRRO"});
            if (nome == "COBMUNICIPIO") return db::Value(codigoMunicipio(texto(corpo, "COBMUNICIPIO"), "COBMUNICIPIO"));
            return std::nullopt;
          });
          form.QryUpdRes.execSQL();
        }
        return Answer::okRequest();
      },
      [&](const std::string& m) { return "updateAtualizaContratante: field(" + vTexto + ")" + m; });
}

Answer TsmMOAtualizacao::updateAtualizaFiliacao(json::Value Data) {
  return comLinhaDeFalha(
      [&] {
        if (!Data.isArray()) throw BodyShapeError("Tipo inválido: o corpo da requisição não é uma lista JSON");
        std::string fragmentos;
        for (std::size_t i = 0; i < Data.size(); ++i) {
          const json::Value& pessoa = corpoObjeto(Data[i]);
          vTexto = "ID";
          form.QryPessoa.open({{"id", chaveInteira(pessoa, "ID")}, {"codigo", -1}});
          fragmentos += percorrer(
              form.QryUpdPessoa, pessoa, &form.QryPessoa,
              {Ordem::PreencherEComparar, &kRotulosPessoa, Rotulagem::ComoEstao, cabecalhoDaFiliacao(i)},
              [&](const std::string& nome) -> std::optional<db::Value> {
                if (nome != "BAIRRO") return std::nullopt;
                const std::string municipio = texto(pessoa, "MUNICIPIO"), nomeDoBairro = texto(pessoa, "BAIRRO");
                if (format::Trim(municipio).empty() || format::Trim(nomeDoBairro).empty()) return db::Value();
                return db::Value(codigoBairro(municipio, nomeDoBairro, {}));
              });
          form.QryUpdPessoa.execSQL();
        }
        if (Data.size() == 0)
          throw BodyShapeError("A lista de pessoas está vazia: não há elemento com a chave \"CODIGO\"");
        vTexto = "CODIGO";
        const std::int64_t codigo = chaveInteira(Data[Data.size() - 1], "CODIGO");
        QryLog().post(codigo, format::Trim(avisoAnterior(codigo) + fragmentos));
        return Answer::ok();
      },
      [&](const std::string&) { return vTexto; });
}

}  // namespace apit8
