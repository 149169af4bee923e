#include "modules/uSMIsCool.h"

namespace apit8 {

Answer TSMIsCool::alimentar(std::string_view rotulo, const json::Value& Data, const Feed& feed) {
  return iscool::comRegistro(rotulo, {}, [&] { return feed(corpoObjeto(Data)); });
}

}  // namespace apit8
