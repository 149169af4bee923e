// TJXIsCool: the school app's feeds of a hosted school (see modules/uIsCoolFeeds.h). Every body
// names the school ("ESCOLA"): missing or no whole number, the call ends before the feed (500
// {"error"}); the feed's own failures are answered 400 {"message"}, with a line in the hosting's
// log ("7: IsCoolAlunos [message]"). The bank slips come from lorvan1 for every school.
#pragma once

#include "forms/smJXIsCool.h"
#include "modules/uIsCoolFeeds.h"
#include "modules/uJX.h"

namespace apit8 {

class TJXIsCool : public TIsCoolFeeds<TJXIsCool, TJX> {
 public:
  static constexpr Road kCaminho = Road::Message400.checkedFirst();
  forms::smIsCool& formulario() { return form; }
  // Sets the school from "ESCOLA", then runs the feed under its label.
  Answer alimentar(std::string_view rotulo, const json::Value& Data, const Feed& feed);

 private:
  forms::smJXIsCool form{Conexao};
};

}  // namespace apit8
