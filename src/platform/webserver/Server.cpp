#include "platform/webserver/Server.h"

#include <pthread.h>
#include <algorithm>
#include <array>
#include <atomic>

#include <ctime>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "platform/json/Json.h"
#include "platform/webserver/WorkerPool.h"

namespace apit8::host {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using error_code = beast::error_code;

namespace {

thread_local int tClientSocket = -1;

// The connection a handler answers, for currentClientSocket().
struct ClientSocketScope {
  explicit ClientSocketScope(int fd) : previous(tClientSocket) { tClientSocket = fd; }
  ~ClientSocketScope() { tClientSocket = previous; }
  int previous;
};

}  // namespace

int currentClientSocket() { return tClientSocket; }

namespace {

// A connection that waits for its next request reads this much at a time.
constexpr std::size_t kIdleRead = 1024;
// After an answer that ends the connection before its request was read to the end, what the
// client still sends is read and dropped for this long, so that the close does not reset the
// connection before the client has read the answer.
constexpr std::chrono::seconds kLinger{2};
// Pause before accepting again when the process is out of file descriptors.
constexpr std::chrono::milliseconds kAcceptPause{100};

const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

std::string errorBody(std::string_view message) {
  return "{\"error\":" + json::quote(message, json::Escaping::Ascii) + "}";
}

// The host's own answer: status and {"error": message}.
Response errorAnswer(http::status status, std::string_view message) {
  Response r;
  r.result(status);
  r.set(http::field::content_type, "application/json; charset=utf-8");
  r.body() = errorBody(message);
  return r;
}

// Why a call got no worker: it waited the whole --max-wait for one, or the calls waiting would
// hold more than --max-waiting-bytes.
enum class Busy { WaitedTooLong, TooManyBytesWaiting };

Response busyAnswer(Busy why, std::chrono::milliseconds maxWait) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(maxWait).count();
  Response r = errorAnswer(
      http::status::service_unavailable,
      why == Busy::WaitedTooLong
          ? "The server is busy: this call waited " + std::to_string(seconds) +
                " s (--max-wait) and every worker was serving another call all that time. Try again shortly."
          : std::string("The server is busy: the calls waiting for a worker hold as many bytes as it takes "
                        "(--max-waiting-bytes). Try again shortly."));
  r.set(http::field::retry_after, "1");
  return r;
}

// The answer to a connection beyond the limit, written once at accept and closed.
const std::string& refusalText() {
  static const std::string text = [] {
    std::string body = errorBody("The server has reached its limit of open connections. Try again shortly.");
    return "HTTP/1.1 503 Service Unavailable\r\nServer: apit8-host\r\n"
           "Content-Type: application/json; charset=utf-8\r\nRetry-After: 1\r\nConnection: close\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }();
  return text;
}

// The Date header's text, formatted once a second per thread.
std::string_view httpDate() {
  thread_local std::time_t last = 0;
  thread_local char text[40];
  std::time_t now = std::time(nullptr);
  if (now != last) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    last = now;
  }
  return text;
}

// A mutex that spins a little before it sleeps: a session's lock is held for a write or a
// handler's few steps, and the other side mostly needs it right then.
class SpinningMutex {
 public:
  SpinningMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  ~SpinningMutex() { pthread_mutex_destroy(&mutex_); }
  SpinningMutex(const SpinningMutex&) = delete;
  SpinningMutex& operator=(const SpinningMutex&) = delete;
  void lock() { pthread_mutex_lock(&mutex_); }
  void unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

// The memory a complete request holds while it waits for a worker: its head and its body.
std::size_t requestBytes(const Request& request) {
  std::size_t bytes = request.method_string().size() + request.target().size() + request.body().size();
  for (const auto& f : request) bytes += f.name_string().size() + f.value().size() + 4;
  return bytes;
}

bool hasNoBody(unsigned status) { return status == 204 || status == 304 || (status >= 100 && status < 200); }

bool isParseError(const error_code& ec) {
  static const auto& category = http::make_error_code(http::error::bad_method).category();
  return ec.category() == category && ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// What a request's Transfer-Encoding leaves of its framing. HTTP/1.1 frames a body by its
// codings only when the last of them is chunked, applied once; a request with any other list
// (gzip alone, "chunked, gzip", chunked twice, an empty list), one that also has a
// Content-Length, or an HTTP/1.0 request with codings cannot be framed: its length is unknown,
// and what follows its head may be its body or the next request. The parser reads such a
// request as one without a body, so it is refused here, and its connection closed, before it is
// served. A list that does end in one chunked can be framed, but a coding before it would have
// to be undone, and the host undoes none.
struct FramingFault {
  http::status status;
  std::string message;
};

// `parserChunked`: the parser reads the body as chunked; a list that it does not read so cannot
// be served either.
std::optional<FramingFault> framingFault(const Request& request, bool parserChunked) {
  auto [begin, end] = request.equal_range(http::field::transfer_encoding);
  if (begin == end) return std::nullopt;
  auto unframed = [](std::string why) {
    return FramingFault{http::status::bad_request, "The request body cannot be framed: " + why + "."};
  };
  if (request.version() < 11) return unframed("HTTP/1.0 has no Transfer-Encoding");
  if (request.find(http::field::content_length) != request.end())
    return unframed("it has both a Transfer-Encoding and a Content-Length");
  // The codings of every Transfer-Encoding line, in order; empty elements of a list do not count.
  std::vector<std::string_view> codings;
  for (auto it = begin; it != end; ++it) {
    std::string_view list(it->value().data(), it->value().size());
    while (!list.empty()) {
      std::size_t comma = list.find(',');
      std::string_view element = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      element = element.substr(0, element.find(';'));  // a coding's parameters
      std::size_t first = element.find_first_not_of(" \t");
      if (first == std::string_view::npos) continue;
      codings.push_back(element.substr(first, element.find_last_not_of(" \t") + 1 - first));
    }
  }
  auto chunked = [](std::string_view c) { return beast::iequals(beast::string_view(c.data(), c.size()), "chunked"); };
  if (codings.empty() || !chunked(codings.back())) return unframed("its Transfer-Encoding does not end in chunked");
  if (std::any_of(codings.begin(), codings.end() - 1, chunked))
    return unframed("its Transfer-Encoding applies chunked more than once");
  if (!parserChunked) return unframed("its Transfer-Encoding is not a list the server reads");
  if (codings.size() > 1)
    return FramingFault{
        http::status::not_implemented,
        "The request body has a transfer coding that the server does not undo: " + std::string(codings.front()) + "."};
  return std::nullopt;
}

}  // namespace

namespace detail {

class Session;

// One I/O thread: its context, the connections it serves, and the sweep that closes those
// whose time is up.
struct IoThread {
  std::mutex mutex;  // sessions: added on this thread, removed wherever the last owner lets go
  std::unordered_set<Session*> sessions;
  // Declared after what the sessions use: destroying the context destroys the sessions left.
  net::io_context context{1};
  net::steady_timer sweep{context};
  std::thread thread;
};

class ServerCore {
 public:
  ServerCore(ServerOptions options, Handler handler, AnswersAtOnce answersAtOnce, Admit admit);
  ~ServerCore() { stop(); }

  void start();
  bool drain(std::chrono::seconds patience);
  void stop();
  unsigned short port() const { return port_; }

  const ServerOptions options;
  const Handler handler;
  const AnswersAtOnce answersAtOnce;
  const Admit admit;
  WorkerPool pool;
  // Admissions the module has not yet decided: their sessions stay until it has.
  std::atomic<int> admissions{0};
  std::atomic<bool> draining{false};
  std::atomic<int> connections{0};

 private:
  void accept();
  void onAccept(const error_code& ec, tcp::socket socket, IoThread& io);
  static void refuse(tcp::socket socket);
  void sweep(IoThread& io);
  static std::vector<std::shared_ptr<Session>> sessionsOf(IoThread& io);

  void refuseOverdue();

  std::vector<std::unique_ptr<IoThread>> io_;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards_;
  std::optional<tcp::acceptor> acceptor_;
  std::optional<net::steady_timer> acceptPause_;
  std::optional<net::steady_timer> overdue_;  // refuses the calls that waited past the bound
  std::size_t next_ = 0;
  unsigned short port_ = 0;
  std::once_flag stopped_;
};

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kSweepInterval{250};
// How often the calls that wait for a worker are looked at: a call past the bound is answered
// at most this much after it.
constexpr std::chrono::milliseconds kOverdueInterval{100};
// How long a stop waits for the module's word on the admissions it has not decided.
constexpr std::chrono::seconds kAdmissionPatience{10};

// One connection, from accept to close.
//
// Everything of a session is guarded by its mutex: its I/O handlers, the worker that writes its
// answer, and the sweep and the drain, which run on its I/O thread. While its request is with a
// worker (Phase::Serving) only the read for the next request may be pending; the worker writes
// the answer straight to the socket (the rest, if the socket does not take it all, is written
// by the I/O thread), so a call costs the I/O thread no second wake-up. Time-outs are deadlines
// that the sweep of its I/O thread enforces by closing the socket.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(ServerCore& server, IoThread& io, tcp::socket socket) : server_(server), io_(io), socket_(std::move(socket)) {
    ++server_.connections;
  }
  ~Session() {
    {
      std::lock_guard lock(io_.mutex);
      io_.sessions.erase(this);
    }
    --server_.connections;
  }

  // On its I/O thread.
  void start() {
    {
      std::lock_guard lock(io_.mutex);
      io_.sessions.insert(this);
    }
    bool serve = locked([this] {
      error_code ec;
      auto peer = socket_.remote_endpoint(ec);
      if (!ec) remote_ = peer.address().to_string();
      socket_.set_option(tcp::no_delay(true), ec);
      socket_.non_blocking(true, ec);  // answers are written at once, as far as the socket takes them
      if (server_.draining) return close();
      readRequest();
    });
    if (serve) dispatch();
  }

  // At drain, on its I/O thread: a connection that waits for a request (and has none of it
  // yet) is closed.
  void closeIfWaiting() {
    std::lock_guard lock(mutex_);  // closing never completes a request
    bool waiting =
        phase_ == Phase::Idle || (phase_ == Phase::Reading && buffer_.size() == 0 && parser_ && !parser_->got_some());
    if (waiting) close();
  }

  Clock::rep deadline() const { return deadline_.load(std::memory_order_relaxed); }

  // From the sweep, on its I/O thread: past its deadline the connection is closed.
  void expire(Clock::rep now) {
    std::lock_guard lock(mutex_);
    Clock::rep due = deadline_.load(std::memory_order_relaxed);
    if (due != 0 && due <= now && phase_ != Phase::Serving) close();
  }

 private:
  enum class Phase { Idle, Reading, Serving, Writing, Closing };

  // A completion handler that runs under the session's lock.
  template <typename Step>
  auto step(Step s) {
    return [self = shared_from_this(), s](const error_code& ec, std::size_t n) {
      if (self->locked([&] { (self.get()->*s)(ec, n); })) self->dispatch();
    };
  }

  // Runs fn under the lock; what it leaves to free is freed after. True when fn completed a
  // request that a worker is to serve now (the worker is called after the lock is let go, so
  // that it does not wait for it).
  template <typename Fn>
  bool locked(Fn fn) {
    Request spentRequest;
    Response spentResponse;
    std::lock_guard lock(mutex_);
    fn();
    spentRequest = std::move(spentRequest_);
    spentResponse = std::move(spentResponse_);
    return std::exchange(dispatch_, false);
  }

  // Hands the request to the pool, where it waits for a worker if need be, or answers it as busy
  // when the waiting requests would hold too much memory with it; one that the handler answers
  // at once is answered here, and one the module refuses before a worker takes it is answered
  // (after its hold-back) or waits for the module's word without a thread. Each time an answer
  // leaves the next request ready, that one comes next: the answers of a connection go out in
  // the order of its requests.
  void dispatch() { route(Thread::Io); }

  enum class Thread { Io, Worker };

  // The steps of dispatch. On a worker, a request that may go to a worker is left to it: true.
  bool route(Thread thread) {
    for (;;) {
      if (answeredAtOnce()) {
        if (!respondAndAnswer()) return false;
        continue;
      }
      const Admission admission = admitted();
      if (admission.verdict == Admission::Verdict::Pending) return false;
      if (admission.verdict == Admission::Verdict::Answered) {
        if (!answerAdmitted(admission.holdBack)) return false;
        continue;
      }
      if (thread == Thread::Worker) return true;
      if (!toWorker()) return false;
    }
  }

  // To the pool. True when it was answered busy and the next request is there already.
  bool toWorker() {
    auto task = [self = shared_from_this()](bool admitted) {
      if (admitted) return self->call();
      if (self->answerBusy(Busy::WaitedTooLong)) self->dispatch();
    };
    if (server_.pool.tryPost(std::move(task), bytes_)) return false;
    return answerBusy(Busy::TooManyBytesWaiting);
  }

  // The module's word on the request, before a worker takes it.
  Admission admitted() noexcept {
    if (!server_.admit) return {};
    try {
      ++server_.admissions;
      // Counts the admission ended once the module is done with it (the closure is gone).
      auto ended = std::shared_ptr<void>(nullptr, [&server = server_](void*) { --server.admissions; });
      return server_.admit(req_, remote_, admitted_,
                           [self = shared_from_this(), ended](Admission a) { self->decidedLater(a); });
    } catch (const std::exception& e) {
      std::cerr << "apit8-host: " << req_.method_string() << " " << req_.target() << ": " << e.what() << std::endl;
      return {};
    }
  }

  // The module's word on a pending admission, from its thread: the rest is the I/O thread's.
  void decidedLater(Admission a) {
    net::post(io_.context, [self = shared_from_this(), a] {
      if (a.verdict == Admission::Verdict::Answered) {
        if (self->answerAdmitted(a.holdBack)) self->dispatch();
      } else if (self->stillServing() && self->toWorker()) {
        self->dispatch();
      }
    });
  }

  bool stillServing() {
    std::lock_guard lock(mutex_);
    return phase_ == Phase::Serving;
  }

  // The module's own answer, now or after its hold-back (a timer of the I/O thread: no thread
  // waits). True when it went now and the next request is there already.
  bool answerAdmitted(std::chrono::milliseconds holdBack) {
    if (holdBack.count() <= 0) return sendAdmitted();
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Serving) return false;
    if (!holdBack_) holdBack_.emplace(io_.context);
    holdBack_->expires_after(holdBack);
    holdBack_->async_wait([self = shared_from_this()](const error_code& ec) {
      if (!ec && self->sendAdmitted()) self->dispatch();
    });
    return false;
  }

  bool sendAdmitted() {
    return locked([this] {
      if (phase_ != Phase::Serving) return;
      res_ = std::move(admitted_);
      admitted_ = Response{};
      answer();
    });
  }

  // The 503 of a call that no worker takes. True when the next request is there already.
  bool answerBusy(Busy why) {
    return locked([this, why] {
      if (phase_ != Phase::Serving) return;
      res_ = busyAnswer(why, server_.pool.limits().maxWait);
      answer();
    });
  }

  void expiresAfter(std::chrono::seconds d) { expiresAt(Clock::now() + d); }
  void expiresAt(Clock::time_point t) { deadline_.store(t.time_since_epoch().count(), std::memory_order_relaxed); }
  void expiresNever() { deadline_.store(0, std::memory_order_relaxed); }

  // Keep-alive: the next request may take its time to come, up to the keep-alive time-out.
  void waitForRequest() {
    phase_ = Phase::Idle;
    if (server_.draining) return close();
    if (buffer_.size() > 0) return readRequest();  // sent behind the last one, or read ahead
    expiresAfter(server_.options.keepAliveTimeout);
    if (!readPending_) readAhead();
  }

  // A read for the next request. It is started as soon as a request is complete, so it is
  // pending while the worker serves the request: the next request is read by the I/O thread
  // as it comes, and the worker's answer needs no further step of the I/O thread.
  void readAhead() {
    readPending_ = true;
    // On its own I/O thread the connection has just been read to its end: it waits to become
    // readable and then reads, which spares the read that would only find the socket empty. The
    // I/O thread alone runs the context's event loop, so no readiness can slip by between the
    // last read and the wait. Started elsewhere (a worker that wrote the answer), it reads at once.
    if (io_.context.get_executor().running_in_this_thread()) {
      socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& ec) {
        if (self->locked([&] { self->onReadable(ec); })) self->dispatch();
      });
      return;
    }
    socket_.async_read_some(buffer_.prepare(kIdleRead), step(&Session::onReadAhead));
  }

  void onReadable(error_code ec) {
    std::size_t n = 0;
    if (!ec) {
      n = socket_.read_some(buffer_.prepare(kIdleRead), ec);
      if (ec == net::error::would_block || ec == net::error::try_again) {
        socket_.async_read_some(buffer_.prepare(kIdleRead), step(&Session::onReadAhead));
        return;
      }
    }
    onReadAhead(ec, n);
  }

  void onReadAhead(const error_code& ec, std::size_t n) {
    readPending_ = false;
    bool answering = phase_ == Phase::Serving || phase_ == Phase::Writing;
    if (ec) {
      // A client that has closed its side still gets the answer it waits for.
      if (answering && ec != net::error::operation_aborted) {
        peerDone_ = true;
        return;
      }
      return close();
    }
    buffer_.commit(n);
    if (phase_ == Phase::Idle) readRequest();  // else it waits for the answer to be written
  }

  // Once a request has begun (or the connection is new), its headers must all arrive within
  // the request time-out.
  void readRequest() {
    phase_ = Phase::Reading;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options.maxHeader));
    parser_->body_limit(static_cast<std::uint64_t>(server_.options.maxBody));
    expiresAfter(server_.options.requestTimeout);
    // What is read already (read ahead, or sent behind the last request) is parsed at once.
    while (buffer_.size() > 0 && !parser_->is_done()) {
      error_code ec;
      std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == http::error::need_more) break;
      if (ec) return readFailed(ec);
      if (used == 0) break;
    }
    if (parser_->is_header_done()) return onHeader({}, 0);
    http::async_read_header(socket_, buffer_, *parser_, step(&Session::onHeader));
  }

  void onHeader(const error_code& ec, std::size_t) {
    if (ec) return readFailed(ec);
    if (auto fault = framingFault(parser_->get(), parser_->chunked()))
      return refuse(errorAnswer(fault->status, fault->message));
    if (parser_->is_done()) return serve();
    if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      expiresAfter(server_.options.requestTimeout);
      net::async_write(socket_, net::buffer(kContinue, sizeof kContinue - 1), step(&Session::onContinue));
      return;
    }
    readBody();
  }

  void onContinue(const error_code& ec, std::size_t) {
    if (ec) return close();
    readBody();
  }

  // The body may come slowly, but never pause longer than the request time-out.
  void readBody() {
    expiresAfter(server_.options.requestTimeout);
    http::async_read_some(socket_, buffer_, *parser_, step(&Session::onBody));
  }

  void onBody(const error_code& ec, std::size_t) {
    if (ec) return readFailed(ec);
    if (parser_->is_done()) return serve();
    readBody();
  }

  void readFailed(const error_code& ec) {
    if (ec == http::error::body_limit)
      return refuse(
          errorAnswer(http::status::payload_too_large, "The request body is larger than the server accepts (" +
                                                           std::to_string(server_.options.maxBody) + " bytes)."));
    // A request line that does not end within the limit is a target too long.
    if (ec == http::error::header_limit && !requestLineWithinLimit())
      return refuse(errorAnswer(http::status::uri_too_long, "The request target is longer than the server accepts (" +
                                                                std::to_string(server_.options.maxHeader) +
                                                                " bytes of request line)."));
    if (ec == http::error::header_limit)
      return refuse(errorAnswer(http::status::request_header_fields_too_large,
                                "The request headers are larger than the server accepts (" +
                                    std::to_string(server_.options.maxHeader) + " bytes)."));
    if (isParseError(ec))
      return refuse(errorAnswer(http::status::bad_request, "Malformed HTTP request: " + ec.message()));
    // The client went away, was too slow (the socket is closed already) or the host drains.
    close();
  }

  // The parser has read the request line when it has the target; until then it has taken
  // nothing of the head, which the buffer holds from its first byte.
  bool requestLineWithinLimit() const {
    if (!parser_->get().target().empty()) return true;
    const auto bytes = buffer_.data();
    const std::string_view head(static_cast<const char*>(bytes.data()),
                                std::min<std::size_t>(bytes.size(), server_.options.maxHeader));
    return head.find('\n') != std::string_view::npos;
  }

  // The request is complete: a worker serves it, or it is answered as busy.
  void serve() {
    req_ = parser_->release();
    parser_.reset();
    head_ = req_.method() == http::verb::head;
    version_ = req_.version();
    keepAlive_ = req_.keep_alive();
    phase_ = Phase::Serving;
    expiresNever();
    bytes_ = requestBytes(req_) + buffer_.size();
    if (buffer_.size() == 0 && !readPending_) readAhead();
    dispatch_ = true;  // a worker takes it once the lock is let go (see locked())
  }

  bool answeredAtOnce() noexcept {
    try {
      return server_.answersAtOnce && server_.answersAtOnce(req_);
    } catch (const std::exception&) {
      return false;
    }
  }

  // The handler's answer to the request, outside the lock.
  void respond() {
    res_ = Response{};
    const ClientSocketScope client(socket_.native_handle());
    try {
      server_.handler(req_, remote_, res_);
    } catch (const std::exception& e) {
      std::cerr << "apit8-host: " << req_.method_string() << " " << req_.target() << ": " << e.what() << std::endl;
      res_ = errorAnswer(http::status::internal_server_error, "The server could not answer the request.");
    }
  }

  // On a worker thread.
  // The next request of the connection, when it is there already and may go to a worker, is
  // served by the same worker.
  void call() {
    while (respondAndAnswer() && route(Thread::Worker)) {
    }
  }

  // The handler's answer, written unless the connection was closed meanwhile. True when the
  // next request is there already.
  bool respondAndAnswer() {
    respond();
    return locked([this] {
      if (phase_ == Phase::Serving) answer();
    });
  }

  // An answer that ends the connection: the request was not read to its end.
  void refuse(Response response) {
    res_ = std::move(response);
    head_ = false;
    version_ = 11;
    keepAlive_ = false;
    linger_ = true;
    answer();
  }

  // Frames the answer and writes what the socket takes at once; the rest is written by the I/O
  // thread as the client reads.
  void answer() {
    keepAfterWrite_ = keepAlive_ && !server_.draining;
    std::optional<std::size_t> length;
    if (hasNoBody(res_.result_int())) {
      res_.body().clear();
    } else {
      length = res_.body().size();
      if (head_) res_.body().clear();  // HEAD: the length of the answer GET would get, no body
    }
    frameHead(length);
    sent_ = 0;
    error_code ec;
    while (!ec && sent_ < total()) sent_ += socket_.write_some(unsent(), ec);
    if (ec == net::error::would_block || ec == net::error::try_again) return writeRest();
    if (ec) return close();
    answered();
  }

  // The status line, the handler's header lines and then the server's own (the connection's
  // fate, Server, Date and the body's length), in one buffer; the body is sent from the answer
  // itself. The handler cannot set the framing headers; a Server or Date of its own gives way to
  // the server's.
  void frameHead(std::optional<std::size_t> length) {
    head_text_.clear();
    head_text_ += version_ == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    head_text_ += std::to_string(res_.result_int());
    head_text_ += ' ';
    head_text_ += res_.reason();
    head_text_ += "\r\n";
    for (const auto& f : res_) {
      if (f.name() == http::field::server || f.name() == http::field::date) continue;
      head_text_ += f.name_string();
      head_text_ += ": ";
      head_text_ += f.value();
      head_text_ += "\r\n";
    }
    // HTTP/1.1 keeps the connection unless told otherwise, HTTP/1.0 closes it unless told.
    if (version_ >= 11 && !keepAfterWrite_) head_text_ += "Connection: close\r\n";
    if (version_ < 11 && keepAfterWrite_) head_text_ += "Connection: keep-alive\r\n";
    head_text_ += "Server: apit8-host\r\nDate: ";
    head_text_ += httpDate();
    head_text_ += "\r\n";
    if (length) {
      head_text_ += "Content-Length: ";
      head_text_ += std::to_string(*length);
      head_text_ += "\r\n";
    }
    head_text_ += "\r\n";
  }

  std::size_t total() const { return head_text_.size() + res_.body().size(); }

  // What is left to send: the rest of the head and the body, or the rest of the body.
  std::array<net::const_buffer, 2> unsent() const {
    const std::string& body = res_.body();
    if (sent_ < head_text_.size())
      return {net::buffer(head_text_.data() + sent_, head_text_.size() - sent_), net::buffer(body)};
    std::size_t done = sent_ - head_text_.size();
    return {net::buffer(body.data() + done, body.size() - done), net::const_buffer()};
  }

  // A slow reader may take its time, but never pause longer than the request time-out.
  void writeRest() {
    phase_ = Phase::Writing;
    expiresAfter(server_.options.requestTimeout);
    socket_.async_write_some(unsent(), step(&Session::onWrite));
  }

  void onWrite(const error_code& ec, std::size_t n) {
    if (ec) return close();
    sent_ += n;
    if (sent_ < total()) return writeRest();
    answered();
  }

  void answered() {
    if (head_text_.capacity() > kIdleRead * 16) std::string().swap(head_text_);
    spentResponse_ = std::move(res_);  // freed after the lock is let go
    spentRequest_ = std::move(req_);
    res_ = Response{};
    req_ = Request{};
    if (keepAfterWrite_ && !peerDone_) return waitForRequest();
    phase_ = Phase::Closing;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    if (!linger_) return close();
    expiresAt(Clock::now() + kLinger);
    drop({}, 0);
  }

  void drop(const error_code& ec, std::size_t) {
    if (ec) return close();
    buffer_.consume(buffer_.size());
    socket_.async_read_some(buffer_.prepare(kIdleRead), step(&Session::drop));
  }

  void close() {
    phase_ = Phase::Closing;
    expiresNever();
    error_code ignored;
    socket_.close(ignored);  // what is pending ends with operation_aborted
  }

  ServerCore& server_;
  IoThread& io_;
  SpinningMutex mutex_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Request req_;
  Response res_;
  Response admitted_;                          // the module's answer before a worker took the request
  std::optional<net::steady_timer> holdBack_;  // holds that answer back
  std::string head_text_;                      // the answer's status line and headers
  std::size_t sent_ = 0;                       // bytes of head_text_ and then of the body the socket has taken
  std::size_t bytes_ = 0;                      // what the request being served holds, with what was read beyond it
  std::string remote_;
  std::atomic<Clock::rep> deadline_{0};
  Phase phase_ = Phase::Reading;
  bool head_ = false;
  unsigned version_ = 11;
  bool keepAlive_ = false;
  bool keepAfterWrite_ = false;
  bool linger_ = false;
  Request spentRequest_;
  Response spentResponse_;
  bool dispatch_ = false;     // a complete request waits to be handed to a worker
  bool readPending_ = false;  // a read for the next request is under way
  bool peerDone_ = false;     // the client closed its side while its answer was being made
};

ServerCore::ServerCore(ServerOptions opts, Handler h, AnswersAtOnce atOnce, Admit a)
    : options(std::move(opts)),
      handler(std::move(h)),
      answersAtOnce(std::move(atOnce)),
      admit(std::move(a)),
      pool({.threads = options.threads,
            .maxWait = options.maxWait.value_or(options.requestTimeout),
            .maxWaitingBytes = options.maxWaitingBytes}) {
  int n =
      options.ioThreads > 0 ? options.ioThreads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int i = 0; i < n; ++i) {
    io_.push_back(std::make_unique<IoThread>());
    guards_.push_back(net::make_work_guard(io_.back()->context));
  }
  auto& first = io_[0]->context;
  // A failure names the address and the port, as the operator gave them.
  const std::string where = options.bind + " port " + std::to_string(options.port);
  boost::system::error_code ec;
  const net::ip::address address = net::ip::make_address(options.bind, ec);
  if (ec) throw std::runtime_error("cannot listen on " + where + ": not an IP address");
  tcp::endpoint endpoint(address, options.port);
  acceptor_.emplace(first);
  try {
    acceptor_->open(endpoint.protocol());
    acceptor_->set_option(net::socket_base::reuse_address(true));
    acceptor_->bind(endpoint);
    acceptor_->listen(net::socket_base::max_listen_connections);
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error("cannot listen on " + where + ": " + e.code().message());
  }
  port_ = acceptor_->local_endpoint().port();
  acceptPause_.emplace(first);
  overdue_.emplace(first);
}

void ServerCore::start() {
  accept();
  refuseOverdue();
  for (auto& io : io_) {
    sweep(*io);
    io->thread = std::thread([&context = io->context] {
      for (;;) {
        try {
          context.run();
          return;
        } catch (const std::exception& e) {
          std::cerr << "apit8-host: " << e.what() << std::endl;
        }
      }
    });
  }
}

std::vector<std::shared_ptr<Session>> ServerCore::sessionsOf(IoThread& io) {
  std::vector<std::shared_ptr<Session>> open;
  std::lock_guard lock(io.mutex);
  open.reserve(io.sessions.size());
  for (Session* s : io.sessions)
    if (auto session = s->weak_from_this().lock()) open.push_back(std::move(session));
  return open;
}

void ServerCore::sweep(IoThread& io) {
  io.sweep.expires_after(kSweepInterval);
  io.sweep.async_wait([this, &io](const error_code& ec) {
    if (ec) return;
    auto now = Clock::now().time_since_epoch().count();
    std::vector<std::shared_ptr<Session>> due;
    {
      std::lock_guard lock(io.mutex);
      for (Session* s : io.sessions) {
        auto deadline = s->deadline();
        if (deadline != 0 && deadline <= now)
          if (auto session = s->weak_from_this().lock()) due.push_back(std::move(session));
      }
    }
    // The last owner of a session may be this thread, and its destructor takes the lock.
    for (auto& session : due) session->expire(now);
    due.clear();
    sweep(io);
  });
}

void ServerCore::refuseOverdue() {
  overdue_->expires_after(kOverdueInterval);
  overdue_->async_wait([this](const error_code& ec) {
    if (ec) return;
    pool.refuseOverdue(Clock::now());
    refuseOverdue();
  });
}

void ServerCore::accept() {
  auto& context = io_[next_]->context;
  acceptor_->async_accept(context, [this, &io = *io_[next_]](const error_code& ec, tcp::socket socket) {
    onAccept(ec, std::move(socket), io);
  });
  next_ = (next_ + 1) % io_.size();
}
void ServerCore::onAccept(const error_code& ec, tcp::socket socket, IoThread& io) {
  if (ec == net::error::operation_aborted || draining) return;
  if (ec) {
    // Out of descriptors (or memory): give the open connections time to end before trying again.
    if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space || ec == net::error::no_memory) {
      acceptPause_->expires_after(kAcceptPause);
      acceptPause_->async_wait([this](const error_code& e) {
        if (!e && !draining) accept();
      });
      return;
    }
    return accept();
  }
  if (connections >= options.maxConnections) {
    refuse(std::move(socket));
  } else {
    auto session = std::make_shared<Session>(*this, io, std::move(socket));
    net::post(io.context, [session] { session->start(); });
  }
  accept();
}

// Beyond the connection limit: one short answer and the connection is closed.
void ServerCore::refuse(tcp::socket socket) {
  error_code ec;
  socket.non_blocking(true, ec);
  const std::string& text = refusalText();
  socket.write_some(net::buffer(text), ec);
  socket.shutdown(tcp::socket::shutdown_send, ec);
  // What the client has sent already is read first, so that the close does not reset.
  char scratch[4096];
  while (socket.read_some(net::buffer(scratch), ec) > 0) {
  }
  socket.close(ec);
}

bool ServerCore::drain(std::chrono::seconds patience) {
  draining = true;
  net::post(io_[0]->context, [this] {
    error_code ec;
    acceptor_->close(ec);
    acceptPause_->cancel();
  });
  for (auto& io : io_) {
    auto open = sessionsOf(*io);
    for (auto& session : open) net::post(io->context, [session] { session->closeIfWaiting(); });
  }
  auto deadline = Clock::now() + patience;
  while (connections > 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return connections == 0;
}

void ServerCore::stop() {
  std::call_once(stopped_, [this] {
    for (auto& io : io_) io->context.stop();
    for (auto& io : io_)
      if (io->thread.joinable()) io->thread.join();
    // A call still running ends before its worker does; its answer has nowhere to go.
    pool.stop();
    guards_.clear();
    acceptPause_.reset();
    overdue_.reset();
    acceptor_.reset();
    // The module decides what it admits within a few derivations' time; until it has, it may
    // still post to a connection's I/O thread.
    const auto deadline = Clock::now() + kAdmissionPatience;
    while (admissions > 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (admissions > 0) {
      std::cerr << "apit8-host: the module did not decide " << admissions << " admissions; their connections are left"
                << std::endl;
      for (auto& io : io_) static_cast<void>(io.release());
    }
    io_.clear();  // destroys the connections that were left
  });
}

}  // namespace detail

using detail::ServerCore;

Server::Server(ServerOptions options, Handler handler, AnswersAtOnce answersAtOnce, Admit admit)
    : impl_(std::make_unique<ServerCore>(std::move(options), std::move(handler), std::move(answersAtOnce),
                                         std::move(admit))) {}

Server::~Server() { stop(); }

unsigned short Server::port() const { return impl_->port(); }

void Server::start() { impl_->start(); }

bool Server::drain(std::chrono::seconds patience) { return impl_->drain(patience); }

void Server::stop() { impl_->stop(); }

}  // namespace apit8::host
