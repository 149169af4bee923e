#include "modules/uSMIsCool.h"

namespace apit8 {

Answer TSMIsCool::alimentar(std::string_view rotulo, const json::Value& Data, const Feed& feed) {
  // Its failures go to the hosting's log.
  return frame::registrandoFalha(std::string(rotulo), false, [&] { return feed(corpoObjeto(Data)); });
}

}  // namespace apit8
