#include "shared/uIsCool.h"

#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "platform/rest/CallContext.h"
#include "shared/Relogio.h"

namespace apit8::iscool {

namespace {
using frame::Module;
}  // namespace

Answer janela(db::Query& q, const json::Value& corpo) {
  return Answer::rows(q, {{"TIME_TYPE", Module::texto(corpo, "TIME_TYPE")}, {"TIME", Module::texto(corpo, "TIME")}});
}

Answer grupos(db::Query& q, const json::Value& corpo) {
  return Answer::rows(q, {{"STUDENT_IDENTIFIER", Module::texto(corpo, "STUDENT_IDENTIFIER")}});
}

Answer funcionarios(db::Query& q, const json::Value& corpo) {
  const std::string tipo = Module::texto(corpo, "TIME_TYPE");
  const std::int64_t tempo = frame::inteiroDoCorpo("TIME", Module::texto(corpo, "TIME"));
  struct Fechar {
    db::Query& q;
    ~Fechar() {
      q.close();
      if (q.connection()) q.connection()->close();
    }
  } fechar{q};
  q.close();
  q.params().clearValues();
  q.paramByName("TIME_TYPE").setString(tipo);
  q.paramByName("TIME").setInteger(tempo);
  static constexpr const char* kChaves[] = {"ACTIVE", "FULL_NAME", "EMAIL", "POSITION", "PHONE_NUMBER"};
  std::string lista = frame::linhasEscapadas(q, [](db::DataSet& linha) {
    json::Value objeto = json::Value::object();
    for (std::size_t i = 0; i < std::size(kChaves); ++i) objeto.add(kChaves[i], linha.field(i).asString());
    return objeto;
  });
  rest::ResponseMetadata& md = rest::invocationMetadata();
  md.ResponseCode = 200;
  md.ResponseContent = std::move(lista);
  return Answer::text({});
}

Answer boleto(db::Query& q, const json::Value& corpo, const std::string& escola) {
  const std::string tipo = format::Trim(Module::texto(corpo, "TIME_TYPE"));
  const std::string tempo = format::Trim(Module::texto(corpo, "TIME"));
  // MySQL compares the due date as the text it keeps, so the service writes the day itself.
  std::string vencimento;  // none: no slip is due at a unit other than days
  if (tipo == "DIA")
    vencimento = format::FormatDateTime("dd/mm/yyyy",
                                        relogio::hoje() + static_cast<double>(frame::inteiroDoCorpo("TIME", tempo)));
  return Answer::rows(q, {{"Escola", escola}, {"VENCIMENTO", vencimento}});
}

}  // namespace apit8::iscool
