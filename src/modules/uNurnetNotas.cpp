#include "modules/uNurnetNotas.h"

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/format/Encoding.h"
#include "shared/CatalogoDeNotas.h"

namespace apit8 {

void TnurnetNotas::registrar(rest::ServerClass& c) {
  using T = TnurnetNotas;
  c.method("updateNotaT", &T::updateNotaT, {"Data"}, Road::Rest500);
  c.method("updateNotaT2", &T::updateNotaT2, {"Data"}, Road::Message400.logged());
}

Answer TnurnetNotas::updateNotaT(json::Value Data) {
  return Answer::rows(form.QryNotaTec, {{"codigo", chaveDoCorpo(Data, "Codigo")}});
}

namespace {

struct ColunaDoCatalogo {
  std::string codigo, coluna, detalhe, campo, cd;
};

}  // namespace

Answer TnurnetNotas::updateNotaT2(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);
  const std::int64_t codigo = inteiro("Codigo", chaveDoCorpo(corpo, "Codigo"));

  // The catalogue, and the columns of nota it names: each checked against the database's
  // catalogue and written only as it spells it.
  std::vector<ColunaDoCatalogo> catalogo;
  db::Query& q1 = form.FDQuery1;
  q1.close();
  q1.open();
  for (q1.first(); !q1.eof(); q1.next())
    catalogo.push_back({frame::campo(q1, "CODIGO"), frame::campo(q1, "COLUNA"), frame::campo(q1, "DESCRICAO"),
                        frame::campo(q1, "CAMPO"), frame::campo(q1, "CD")});
  q1.close();

  const CatalogoDeNotas nota = CatalogoDeNotas::lerColunas(Conexao);
  const std::set<std::string>& calculadas = forms::smNurnetNotas::colunasCalculadas();
  std::vector<std::string> colunas;
  std::set<std::string> escolhidas;
  for (const ColunaDoCatalogo& c : catalogo) {
    const std::string chave = CatalogoDeNotas::chaveDe(c.campo);
    if (calculadas.count(chave) || escolhidas.count(chave)) continue;
    const std::optional<std::string> coluna = nota.colunaDaTabela(c.campo);
    if (!coluna) throw std::runtime_error("O campo \"" + c.campo + "\" do catálogo de notas não é uma coluna da nota");
    escolhidas.insert(chave);
    colunas.push_back(*coluna);
  }
  db::Query& q3 = form.FDQuery3;
  q3.setSQL(forms::smNurnetNotas::sqlFDQuery3(colunas));

  json::Value campos = json::Value::array();
  for (const ColunaDoCatalogo& c : catalogo) {
    json::Value o = json::Value::object();
    o.add("CODIGO", c.codigo);
    o.add("COLUNA", c.coluna);
    o.add("DETALHE", c.detalhe);
    o.add("CAMPO", c.campo);
    o.add("CD", c.cd);
    campos.push(std::move(o));
  }

  json::Value valores = json::Value::array();
  db::Query& q2 = form.FDQuery2;
  q2.close();
  q2.open({{"codigo", static_cast<long long>(codigo)}});
  for (q2.first(); !q2.eof(); q2.next()) {
    q3.close();
    q3.open({{"codigo", static_cast<long long>(codigo)},
             {"iddisciplina", q2.fieldByName("DISCIPLINA").asLargeInt()},
             {"idcurso",
              q2.fieldByName("IDCURSO").isNull() ? db::Value() : db::Value(q2.fieldByName("IDCURSO").asLargeInt())}});
    json::Value notas = json::Value::array();
    for (const ColunaDoCatalogo& c : catalogo) {
      const db::Field* f = q3.eof() ? nullptr : q3.findField(format::Trim(c.campo));
      json::Value o = json::Value::object();
      o.add("NOTA", f == nullptr || f->isNull() ? std::string("-") : f->asString());
      notas.push(std::move(o));
    }
    json::Value disciplina = json::Value::object();
    disciplina.add("DISCIPLINA", frame::campo(q2, "DISCIPLINA"));
    disciplina.add("DDISCIPLINA", frame::campo(q2, "DDISCIPLINA"));
    disciplina.add("COLUNAS", std::move(notas));
    disciplina.add("STATUS", q3.eof() ? std::string() : frame::campo(q3, "STATUS"));
    disciplina.add("RESULTADO", q3.eof() ? std::string() : frame::campo(q3, "RESULTADO"));
    valores.push(std::move(disciplina));
    q3.close();
  }
  q2.close();

  json::Value resposta = json::Value::object();
  resposta.add("Campos", std::move(campos));
  resposta.add("Valores", std::move(valores));
  return Answer::direct(200, json::writePlain(resposta));
}

}  // namespace apit8
