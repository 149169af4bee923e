/*
 * Accepts loopback connections and relays, delays, drips or swallows their bytes. One acceptor
 * thread polls the listening socket and starts a thread for each connection, which finishes the
 * TLS handshake if there is one and then runs either the silent loop or the relay loop until a
 * side ends or the stop flag is set. The mutex guards the current behaviour, the listening flag
 * and the counters, while the connection list belongs to the acceptor alone until the destructor
 * has joined it. The loops wait at most about 50 ms at a time, so that they notice the stop flag
 * soon.
 */
#include "BadPeer.h"

#include <poll.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <stdexcept>

#include <Poco/Net/Context.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include "support/TestCertificates.h"

namespace apit8::bench {

namespace {

using Clock = std::chrono::steady_clock;

// VERIFY_NONE on the server side means the client is not asked for a certificate; the front still
// presents its own.
Poco::Net::Context::Ptr serverContext() {
  const test::TestCertificates& certs = test::TestCertificates::get();
  Poco::Net::Context::Params p;
  p.certificateFile = certs.serverCert.string();
  p.privateKeyFile = certs.serverKey.string();
  p.verificationMode = Poco::Net::Context::VERIFY_NONE;
  p.loadDefaultCAs = false;
  return new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, p);
}

Poco::Net::Context::Ptr clientContext() {
  Poco::Net::Context::Params p;
  p.verificationMode = Poco::Net::Context::VERIFY_NONE;  // our own fake, on loopback
  p.loadDefaultCAs = false;
  return new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, p);
}

// Bytes waiting in the socket's TLS session, or in the kernel.
bool readable(Poco::Net::StreamSocket& s) {
  // Asked first because TLS may already have decrypted bytes that poll cannot see: the kernel's
  // buffer would be empty and the data would sit there unread. An ended connection has nothing
  // available but polls as ready, so the caller's next receive returns 0 and sees the end.
  if (s.available() > 0) return true;
  pollfd p{.fd = s.impl()->sockfd(), .events = POLLIN, .revents = 0};
  return ::poll(&p, 1, 0) > 0;
}

void sendAll(Poco::Net::StreamSocket& s, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // One send may take only part of the bytes, so the loop goes on from the first unsent one.
    const int n = s.sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
    if (n <= 0) throw std::runtime_error("peer front: send failed");
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

// Defined here so that the header needs no Poco server socket; the destructor must stay in this
// file too, since it needs the complete type.
struct BadPeer::Listener {
  std::unique_ptr<Poco::Net::ServerSocket> socket;
};

const char* behaviourName(Behaviour b) {
  switch (b) {
    case Behaviour::Fast: return "fast";
    case Behaviour::Slow: return "slow";
    case Behaviour::Dead: return "dead";
    case Behaviour::Refusing: return "refusing";
    case Behaviour::Drip: return "dripping";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

BadPeer::BadPeer(BadPeerOptions options, Behaviour behaviour, std::chrono::milliseconds delay)
    : options_(options), behaviour_(behaviour), delay_(delay) {
  // Must come before the first TLS context is made; the destructor holds the matching call.
  Poco::Net::initializeSSL();
  listener_ = std::make_unique<Listener>();
  Listener* state = listener_.get();
  if (options_.tls)
    state->socket = std::make_unique<Poco::Net::SecureServerSocket>(serverContext());
  else
    state->socket = std::make_unique<Poco::Net::ServerSocket>();
  // Port 0 lets the kernel choose a free port, which is read back below. It is known even for a
  // front that does not listen yet, so a client can be given the address first.
  state->socket->bind(Poco::Net::SocketAddress("127.0.0.1", 0), true);
  port_ = state->socket->address().port();
  if (behaviour_ != Behaviour::Refusing) {
    state->socket->listen(256);
    listening_ = true;
  }
  // Started last, because the loop reads the listener and the listening flag at once.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

BadPeer::~BadPeer() {
  // The order matters: the flag ends the loops, the acceptor is joined before its list is walked
  // without a lock, and the connection threads are joined before the members they use go away.
  stop_ = true;
  acceptor_.join();
  for (auto& c : connections_) c.thread.join();
  listener_.reset();
  Poco::Net::uninitializeSSL();
}

void BadPeer::behave(Behaviour behaviour, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  behaviour_ = behaviour;
  delay_ = delay;
  // Listens once only; until the flag is set the acceptor leaves the socket alone. Connections
  // already running hold their own copies of behaviour and delay and do not change.
  if (behaviour != Behaviour::Refusing && !listening_) {
    listener_->socket->listen(256);
    listening_ = true;
  }
}

std::string BadPeer::address(const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_);
}

BadPeer::Counts BadPeer::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

long BadPeer::acceptedSince(Clock::time_point t) const {
  std::lock_guard lock(mutex_);
  long n = 0;
  for (const auto& at : acceptedAt_)
    if (at >= t) ++n;
  return n;
}

void BadPeer::acceptLoop() {
  Poco::Net::ServerSocket& listener = *listener_->socket;
  while (!stop_) {
    // Joins the threads that have finished, so the list does not grow with every connection ever
    // made. No lock is needed, as only this thread changes the list while it runs.
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (!*it->done) {
        ++it;
        continue;
      }
      it->thread.join();
      it = connections_.erase(it);
    }
    {
      std::unique_lock lock(mutex_);
      if (!listening_) {
        // Released before the sleep, so that behave() can take the mutex and start the listening.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
    }
    try {
      if (!listener.poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ)) continue;
      auto client = std::make_shared<Poco::Net::StreamSocket>(listener.acceptConnection());
      std::lock_guard lock(mutex_);
      ++counts_.accepted;
      acceptedAt_.push_back(Clock::now());
      counts_.mostHeld = std::max(counts_.mostHeld, ++open_);
      // Copied under the lock and captured by value, which fixes the behaviour for the whole life
      // of this connection.
      const Behaviour b = behaviour_;
      const std::chrono::milliseconds d = delay_;
      auto done = std::make_shared<std::atomic<bool>>(false);
      connections_.push_back({std::thread([this, client, b, d, done] {
        try {
          // The handshake runs on the connection's own thread, so a slow client does not hold up
          // the acceptor. The secure socket shares the client's underlying socket, so later reads
          // through the plain type are decrypted as well.
          if (options_.tls) {
            Poco::Net::SecureStreamSocket secure(*client);
            secure.setReceiveTimeout(Poco::Timespan(10, 0));
            secure.completeHandshake();
          }
          if (b == Behaviour::Dead)
            hold(*client);
          else
            relay(*client, b == Behaviour::Slow || b == Behaviour::Drip ? d : std::chrono::milliseconds(0),
                  b == Behaviour::Drip);
        } catch (const std::exception&) {
          // The client went, or the handshake failed: the connection ends.
        }
        try {
          client->close();
        } catch (const std::exception&) {
        }
        // Both catches above lead here, so a failed connection is also taken off the open count
        // and marked done for the acceptor to join.
        std::lock_guard lock2(mutex_);
        --open_;
        *done = true;
      }), done});
    } catch (const std::exception&) {
      // A connection that went before it was accepted.
    }
  }
}

bool BadPeer::noteCarried() {
  std::lock_guard lock(mutex_);
  ++counts_.carried;
  return true;
}

// Reads and drops what the client sends, answering nothing, until the client goes or the front
// stops.
void BadPeer::hold(Poco::Net::StreamSocket& client) {
  bool carried = false;
  char buf[4096];
  while (!stop_) {
    if (!readable(client)) {
      pollfd p{.fd = client.impl()->sockfd(), .events = POLLIN, .revents = 0};
      ::poll(&p, 1, 50);
      continue;
    }
    const int n = client.receiveBytes(buf, sizeof buf);
    if (n <= 0) return;
    if (!carried) carried = noteCarried();
  }
}

// Passes the client's bytes on at once and the fake's back after `delay`, until either side ends
// and what was held back went out. Over TLS the client speaks first (HTTP), and the fake is called
// once it does, so that a connection the client never uses takes nothing of the fake; a plain
// front's fake may speak first (an SMTP greeting) and is called at once.
void BadPeer::relay(Poco::Net::StreamSocket& client, std::chrono::milliseconds delay, bool drip) {
  std::unique_ptr<Poco::Net::StreamSocket> backend;
  auto call = [&] {
    if (options_.backendPorts.empty()) throw std::runtime_error("peer front: no fake behind it");
    // Takes the ports in turn: with three, successive calls get indexes 0, 1, 2, 0. The counter is
    // atomic because connection threads call at the same time.
    const std::uint16_t port = options_.backendPorts[nextBackend_++ % options_.backendPorts.size()];
    const Poco::Net::SocketAddress behind("127.0.0.1", port);
    if (options_.tls)
      backend = std::make_unique<Poco::Net::SecureStreamSocket>(behind, clientContext());
    else
      backend = std::make_unique<Poco::Net::StreamSocket>(behind);
  };
  if (!options_.tls) call();
  // Chunks with the time each falls due, in rising order, so only the front one needs checking.
  std::deque<std::pair<Clock::time_point, std::string>> back;
  bool carried = false, backendOpen = true;
  bool firstLineSent = false;
  Clock::time_point lastDrip{};
  char buf[16384];
  while (!stop_) {
    bool moved = false;
    if (readable(client)) {
      const int n = client.receiveBytes(buf, sizeof buf);
      if (n <= 0) return;
      if (!carried) carried = noteCarried();
      if (!backend) call();
      sendAll(*backend, std::string(buf, static_cast<std::size_t>(n)));
      moved = true;
    }
    if (backend && backendOpen && readable(*backend)) {
      const int n = backend->receiveBytes(buf, sizeof buf);
      if (n <= 0) {
        // Not a return yet, since held bytes may still be due. The flag also stops further reads
        // of a socket that would stay readable at its end.
        backendOpen = false;
      } else if (!drip) {
        back.emplace_back(Clock::now() + delay, std::string(buf, static_cast<std::size_t>(n)));
      } else {
        // The first line at once, then a byte every `delay` after the one before.
        for (int i = 0; i < n; ++i) {
          const char c = buf[i];
          Clock::time_point at = Clock::now();
          // Counts from the later of now and the last due time, so bytes read together are still
          // spread out. With a delay of 100 ms, "OK\nab" read at 0 sends "OK\n" at once, "a" at
          // 100 and "b" at 200.
          if (firstLineSent) at = std::max(at, lastDrip) + delay;
          if (firstLineSent) lastDrip = at;
          if (!back.empty() && !firstLineSent)
            back.back().second += c;
          else
            back.emplace_back(at, std::string(1, c));
          if (c == '\n' && !firstLineSent) {
            firstLineSent = true;
            lastDrip = Clock::now();
          }
        }
      }
      moved = true;
    }
    while (!back.empty() && back.front().first <= Clock::now()) {
      sendAll(client, back.front().second);
      back.pop_front();
      moved = true;
    }
    // The fake has ended and the queue is empty, so the client now gets its end of stream, after
    // the last byte.
    if (backend && !backendOpen && back.empty()) {
      client.shutdownSend();
      return;
    }
    // Looks again before waiting, as TLS may hold more decrypted bytes that the poll below would
    // not report.
    if (moved) continue;
    int wait = 50;
    // Sleeps no longer than the next chunk's due time: 20 ms ahead waits 20, 3 s ahead waits 50,
    // and an overdue one waits 0.
    if (!back.empty())
      wait = std::clamp(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             back.front().first - Clock::now())
                                             .count()),
                        0, 50);
    // Poll ignores a descriptor of -1, which stands in while the fake has not been called.
    pollfd p[2] = {{.fd = client.impl()->sockfd(), .events = POLLIN, .revents = 0},
                   {.fd = backend ? backend->impl()->sockfd() : -1,
                    .events = static_cast<short>(backendOpen ? POLLIN : 0), .revents = 0}};
    ::poll(p, 2, wait);
  }
}

}  // namespace apit8::bench
