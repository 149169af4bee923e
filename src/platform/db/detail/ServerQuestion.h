// Whether a database server answers now, asked without an attachment: a connection of its own
// and the server's first words. For the peer bound of a server whose attachments take longer than
// the wait for a place (a far link): a server that answers this is slow, not gone.
#pragma once

#include <chrono>
#include <string>

namespace apit8::db::detail {

enum class Greeting {
  Firebird,  // the client speaks first: a connect request offering no protocol, which the
             // server refuses at once, creating nothing
  MySql,     // the server speaks first: its handshake
};

// True when the server at host:port says something (or closes the connection it took, which a
// running server does and a frozen one does not) within `bound`, its connection included.
bool serverAnswers(const std::string& host, unsigned port, Greeting greeting, std::chrono::milliseconds bound);

}  // namespace apit8::db::detail
