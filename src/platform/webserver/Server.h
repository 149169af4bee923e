// The HTTP/1.1 front of the host: a few I/O threads accept, read and write every connection;
// each complete request is handed to a bounded worker pool (or, when the handler answers it from
// memory alone, answered by the I/O thread itself), and its answer is written back by the I/O
// side. An idle keep-alive connection costs a socket and a buffer, never a worker.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/webserver/Module.h"

namespace apit8::host {

namespace detail {
class ServerCore;
}

struct ServerOptions {
  std::string bind = "127.0.0.1";
  unsigned short port = 8080;  // 0: any free port (see Server::port)
  int ioThreads = 0;           // 0: one per core
  // Worker threads: calls that run at a time. The calls that wait on one dead peer (at most the
  // module's bound per peer, 8 by default) leave three workers in four to everyone else.
  int threads = 32;
  // A call that finds every worker busy waits for one. It is answered 503 only when it has waited
  // longer than maxWait (none: the request time-out) or when the requests waiting would hold more
  // than maxWaitingBytes (their heads, bodies and what their connections read beyond them).
  std::optional<std::chrono::seconds> maxWait;
  std::size_t maxWaitingBytes = std::size_t{256} << 20;
  int maxConnections = 10000;                     // open connections; more are refused at accept
  std::chrono::seconds requestTimeout{30};        // headers within it; no pause longer in a body
  std::chrono::seconds keepAliveTimeout{15};      // idle time between two requests
  std::size_t maxBody = std::size_t{64} << 20;    // request body bytes; more: 413
  std::size_t maxHeader = std::size_t{64} << 10;  // request line and header bytes; more: 414 (the line), 431
};

// Runs on a worker thread: fills in the answer's status, reason, headers and body. The server
// adds the framing (length, keep-alive, date) and leaves the body out for HEAD.
using Handler = std::function<void(const Request&, const std::string& remoteAddress, Response&)>;

// Asked on the I/O thread that read a request: true when the handler answers it from memory
// alone (nothing in it may wait), so that the I/O thread answers it at once instead of handing
// it to a worker.
using AnswersAtOnce = std::function<bool(const Request&)>;

// Asked on the thread that read a request, before it takes a worker (never waits): Call hands it to
// a worker; Answered sends `answer` after its hold-back, holding no thread meanwhile; Pending waits,
// holding no thread, until `done` is called with one of the two.
using Admit =
    std::function<Admission(const Request&, const std::string& remoteAddress, Response& answer, AdmitDone done)>;

// The socket of the connection whose request the running thread's handler answers (-1: none), for
// a handler that asks whether its client is still there.
int currentClientSocket();

class Server {
 public:
  // Binds and listens at once (throws when it cannot); serves from start() on.
  Server(ServerOptions options, Handler handler, AnswersAtOnce answersAtOnce = {}, Admit admit = {});
  ~Server();  // same as stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  unsigned short port() const;
  void start();

  // Stops accepting, closes the connections that wait for a request, lets every request that
  // is being read or served end with its answer (then closes its connection), and waits until
  // no connection is left or the time is up. Returns false when connections were left.
  bool drain(std::chrono::seconds patience);

  // Closes what is left, ends the I/O threads and then the workers (a running call ends first).
  void stop();

 private:
  std::unique_ptr<detail::ServerCore> impl_;
};

}  // namespace apit8::host
