// Whether a database server answers now, asked without an attachment: a connection of its own
// and the server's first words. For the peer bound of a server whose attachments take longer than
// the wait for a place (a far link): a server that answers this is slow, not gone.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/peer/Peer.h"

namespace apit8::db::detail {

enum class Greeting {
  Firebird,  // the client speaks first: a connect request offering no protocol, which the
             // server refuses at once, creating nothing
  MySql,     // the server speaks first: its handshake
};

// True when the server at host:port says something (or closes the connection it took, which a
// running server does and a frozen one does not) within `bound`, its connection included.
bool serverAnswers(const std::string& host, unsigned port, Greeting greeting, std::chrono::milliseconds bound);

// A database server's bound of connections made at once: a call waits for a place while the
// server answers, up to the connect time-out, and once no place has moved for the wait for a
// place (a far link) the server is asked whether it answers, within a quarter of the connect
// time-out (at most 2 s). `silent` is told when it does not.
peer::Limits serverLimits(peer::Limits limits, int connectTimeoutSeconds, const std::string& host, unsigned port,
                          Greeting greeting, std::function<void()> silent = {});

}  // namespace apit8::db::detail
