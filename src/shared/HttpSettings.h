// The deployment's settings of every outgoing HTTP(S) call: the authorities that sign the outside
// services' certificates and the two time-outs ([Http] CAFile, ConnectTimeout, ReadTimeout).
#pragma once

#include <cstddef>

#include "platform/http/Client.h"

namespace apit8 {

// The options of one call, read from deploy.ini now; `maxAnswerBytes` caps the answer.
http::Options outgoingHttpOptions(std::size_t maxAnswerBytes);

}  // namespace apit8
