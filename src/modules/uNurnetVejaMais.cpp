#include "modules/uNurnetVejaMais.h"

#include <algorithm>
#include <filesystem>

#include "platform/format/Encoding.h"
#include "shared/uDados.h"

namespace apit8 {

namespace {

bool soDigitos(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

db::Value valorDoCampo(db::DataSet& ds, std::string_view nome) {
  if (ds.eof()) return db::Value();
  const db::Field& f = ds.fieldByName(nome);
  if (f.isNull()) return db::Value();
  if (f.type() == db::FieldType::Integer || f.type() == db::FieldType::SmallInt || f.type() == db::FieldType::BigInt)
    return db::Value(static_cast<long long>(f.asLargeInt()));
  return db::Value(f.asString());
}

}  // namespace

void TnurnetVejaMais::registrar(rest::ServerClass& c) {
  using T = TnurnetVejaMais;
  c.method("updatebuscafotoaluno", &T::updatebuscafotoaluno, {"Data"}, Road::Rest500);
  // The block test is the REST layer's; what fails after it is answered 400.
  c.method("updatebuscaVejaMais", &T::updatebuscaVejaMais, {"Data"}, Road::Message400.checkedFirst());
}

Answer TnurnetVejaMais::updatebuscafotoaluno(json::Value Data) {
  const std::string codigo = chaveDoCorpo(Data, "Codigo");
  TDados& dados = TDados::Dados();
  const std::string pasta = format::Trim(dados.Path());
  std::string foto;
  // Only a code of digits names a file, so the name never leaves the photo folder.
  if (soDigitos(codigo) && !pasta.empty())
    foto = dados.saveToBase64((std::filesystem::path(pasta) / "FotoAluno" / (codigo + ".jpg")).string());
  json::Value o = json::Value::object();
  o.add("Foto", std::move(foto));
  json::Value lista = json::Value::array();
  lista.push(std::move(o));
  return Answer::list(std::move(lista));
}

Answer TnurnetVejaMais::updatebuscaVejaMais(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);
  const std::string codigo = chaveDoCorpo(corpo, "Codigo");
  if (bloqueado(codigo)) throw Refusal("");
  guard();

  struct Fechar {
    TnurnetVejaMais& m;
    ~Fechar() {
      m.form.QryDados.close();
      m.form.QryVejaMais.close();
      m.verantic_qde.close();
    }
  } fechar{*this};

  db::Query& dados = form.QryDados;
  dados.close();
  dados.open({{"codigo", static_cast<long long>(inteiro("Codigo", codigo))}});
  dados.first();

  const std::int64_t escola = inteiro("Escola", chaveDoCorpo(corpo, "Escola"));
  std::optional<std::string> descricao;
  if (const json::Value* d = corpo.find("Descricao")) {
    if (d->isArray() || d->isObject()) throw BodyShapeError("O valor da chave \"Descricao\" não é um texto");
    descricao = d->asText();
  }

  db::Query& avisos = form.QryVejaMais;
  avisos.close();
  avisos.open({{"ESCOLA", static_cast<long long>(escola)},
               {"DESCRICAO", descricao},
               {"IDCURSO", valorDoCampo(dados, "ID_CURSO")},
               {"GRUPO", valorDoCampo(dados, "GRUPO")},
               {"TURMA", valorDoCampo(dados, "TURMA")}});
  return Answer::list(frame::rows(avisos, form.kVejaMais));
}

}  // namespace apit8
