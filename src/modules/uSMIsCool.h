// TSMIsCool: the school app's feeds of the installation's school (see modules/uIsCoolFeeds.h):
// the students, their activity groups, the staff and the occurrences that changed in a time
// window, and the bank slips that come due. Each feed answers its own failures 400 {"message"},
// with a line in the hosting's log ("IsCoolAlunos [message]").
#pragma once

#include "forms/smSMIsCool.h"
#include "modules/uIsCoolFeeds.h"
#include "modules/uSM.h"

namespace apit8 {

class TSMIsCool : public TIsCoolFeeds<TSMIsCool, TSM> {
 public:
  static constexpr Road kCaminho = Road::Message400;
  forms::smIsCool& formulario() { return form; }
  Answer alimentar(std::string_view rotulo, const json::Value& Data, const Feed& feed);

 private:
  forms::smSMIsCool form{Conexao};
};

}  // namespace apit8
