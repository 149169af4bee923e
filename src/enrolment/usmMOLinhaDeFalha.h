// For operations of TsmMO that write their failure's log line in a form of their own (the
// operation's name, the step it was at) before the failure goes on the operation's road.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "shared/Frame.h"
#include "shared/uLog.h"

namespace apit8 {

// Runs `operacao`; a failure writes linha(message) to the log beside the module and goes on.
template <class Operacao, class Linha>
Answer comLinhaDeFalha(Operacao&& operacao, Linha&& linha) {
  try {
    return std::forward<Operacao>(operacao)();
  } catch (const std::exception& e) {
    TLog::Log().Add(linha(std::string(e.what())), true);
    throw;
  }
}

}  // namespace apit8
