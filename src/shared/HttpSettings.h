// The deployment's settings of every outgoing HTTP(S) call: the authorities that sign the outside
// services' certificates and the time-outs ([Http] CAFile, ConnectTimeout, ReadTimeout, CallTimeout).
#pragma once

#include <cstddef>

#include "platform/http/Client.h"
#include "shared/Settings.h"

namespace apit8 {

// The options of one call, read from deploy.ini now; `maxAnswerBytes` caps the answer.
http::Options outgoingHttpOptions(std::size_t maxAnswerBytes);

// [Peers]: the bound on the calls at once of each peer the service waits on (an outside service,
// a mail server, a database server over TCP) and when it is taken for dead.
peer::Limits peerLimits();

// The declarations of those keys, for code that hands them to a reader of its own (the
// banks' settings): naming them keeps them in the list of every program that links that code.
const settings::Declare& httpSettings();

}  // namespace apit8
