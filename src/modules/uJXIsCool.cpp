#include "modules/uJXIsCool.h"

namespace apit8 {

Answer TJXIsCool::alimentar(std::string_view rotulo, const json::Value& Data, const Feed& feed) {
  const json::Value& corpo = corpoObjeto(Data);
  escolaDe(corpo, "ESCOLA");
  guard();
  return iscool::comRegistro(rotulo, prefixo() + ": ", [&] { return feed(corpo); });
}

}  // namespace apit8
