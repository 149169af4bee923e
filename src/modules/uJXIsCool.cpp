#include "modules/uJXIsCool.h"

namespace apit8 {

Answer TJXIsCool::alimentar(std::string_view rotulo, const json::Value& Data, const Feed& feed) {
  const json::Value& corpo = corpoObjeto(Data);
  escolaDe(corpo, "ESCOLA");
  guard();
  // Its failures go to the hosting's log, named by the school.
  return frame::registrandoFalha(prefixo() + ": " + std::string(rotulo), false, [&] { return feed(corpo); });
}

}  // namespace apit8
