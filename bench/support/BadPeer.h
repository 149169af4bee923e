// An outside service's bad day on loopback: a front on 127.0.0.1 and a port of its own that
// passes each connection on to the real fake behind it (a bank's gateway, the city service, the
// SMTP sink), and behaves, from a moment on, as a peer can:
//   Fast      every byte passed on at once
//   Slow      what the peer sends back held for a while first (an HTTP answer comes that much
//             later, each SMTP reply too)
//   Dead      the connection accepted (and, over TLS, the handshake done) and whatever the client
//             sends read, and nothing ever answered; nothing reaches the fake behind
//   Refusing  the port bound and not listening: every connection refused at once
//   Drip      what the peer sends back passed on a byte every `delay`, after its first line (an
//             HTTP answer's status line at once, then its headers and body a byte at a time)
// A front over TLS ends the client's TLS with a certificate of the test CA and speaks TLS again to
// the fake behind it; a plain front passes the bytes as they are (an SMTP dialogue's STARTTLS
// included). A connection keeps the behaviour of the moment it was accepted: a peer that comes
// back serves the connections made after it, and the ones it held stay held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Poco::Net {
class StreamSocket;
}

namespace apit8::bench {

enum class Behaviour { Fast, Slow, Dead, Refusing, Drip };

struct BadPeerOptions {
  bool tls = false;  // the front speaks TLS, and so does the fake behind it
  // The fakes behind, on 127.0.0.1, each connection to the next in turn (a fake that serves one
  // connection at a time, such as the SMTP sink, is given several).
  std::vector<std::uint16_t> backendPorts = {};
};

class BadPeer {
 public:
  explicit BadPeer(BadPeerOptions options, Behaviour behaviour = Behaviour::Fast,
                   std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  ~BadPeer();
  BadPeer(const BadPeer&) = delete;
  BadPeer& operator=(const BadPeer&) = delete;

  // From now on; a refusing front starts listening when it first behaves otherwise.
  void behave(Behaviour behaviour, std::chrono::milliseconds delay = std::chrono::milliseconds(0));

  std::uint16_t port() const { return port_; }
  std::string address(const std::string& scheme) const;  // "<scheme>://127.0.0.1:<port>"

  struct Counts {
    long accepted = 0;  // connections accepted
    long carried = 0;   // of them, those on which the client sent a byte (after the handshake)
    long mostHeld = 0;  // connections open at once, at most
  };
  Counts counts() const;
  // Connections accepted at or after that moment.
  long acceptedSince(std::chrono::steady_clock::time_point t) const;

 private:
  void acceptLoop();
  void serve(int fd, Behaviour behaviour, std::chrono::milliseconds delay);
  bool noteCarried();  // a connection carried its first byte
  void hold(Poco::Net::StreamSocket& client);
  void relay(Poco::Net::StreamSocket& client, std::chrono::milliseconds delay, bool drip);

  BadPeerOptions options_;
  struct Listener;
  std::unique_ptr<Listener> listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> nextBackend_{0};
  mutable std::mutex mutex_;
  Behaviour behaviour_;
  std::chrono::milliseconds delay_;
  bool listening_ = false;
  long open_ = 0;
  Counts counts_;
  std::vector<std::chrono::steady_clock::time_point> acceptedAt_;
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Connection> connections_;  // joined by the acceptor once done
  std::thread acceptor_;
};

const char* behaviourName(Behaviour b);

}  // namespace apit8::bench
