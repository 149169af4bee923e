#include "modules/uKelvoClientes.h"

#include <cstdint>

#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"

namespace apit8 {

void TKelvoClientes::registrar(rest::ServerClass& c) {
  c.method("Clientes", &TKelvoClientes::Clientes, {}, Road::Rest500);
}

Answer TKelvoClientes::Clientes() {
  // The whole list is written as its rows are read.
  return Answer::direct(
      200, frame::linhasEscapadas(form.QryTmp, [](db::DataSet& q) {
        const json::Value codigo(static_cast<std::int64_t>(format::StrToInt(frame::campo(q, "CODIGO"))));
        json::Value o = json::Value::object();
        o.add("cliente", codigo);
        o.add("ramoAtividade", json::Value());
        o.add("razaoSocial", frame::campo(q, "DESCRICAO"));
        // A company's registration number written as its 14 digits; anything else is a person.
        o.add("pessoaFJ", format::CodePointLength(frame::campo(q, "DOC")) == 14 ? "J" : "F");
        o.add("email", json::Value());
        o.add("padraoImposto", json::Value());
        o.add("codExtIntegracao", codigo);
        return o;
      }));
}

}  // namespace apit8
