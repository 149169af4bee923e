#include "platform/rest/CredentialGate.h"

#include <arpa/inet.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/rest/Dispatcher.h"

namespace apit8::rest {

namespace {

using Clock = std::chrono::steady_clock;
using Address = std::array<std::uint8_t, 16>;

// Derivations one address may have waiting or running at a time (the same pair asked again
// waits for the one under way and counts for nothing).
constexpr int kAtOnceFromOneAddress = 2;
// Pairs that may wait for a derivation, per derivation thread: what waits is served within a
// few derivations' time, or not at all.
constexpr int kWaitingPerThread = 4;
// The first hold-back of a refusal; it doubles with each refusal of the address, up to the setting.
constexpr std::chrono::milliseconds kFirstHoldBack{100};
// Pairs from addresses that failed within their window share this many derivations a second, host
// wide, with a few more at once: a guesser spread over many addresses gets one derivation per
// address for free, and then little more, while a new client's address has no failures, and a
// client that mistyped a few times gets in at once with the right password.
constexpr double kRetriesPerSecond = 2;
constexpr double kRetriesAtOnce = 10;
// The table of addresses is swept of those with nothing left to remember once it is this large
// (and then once it has doubled).
constexpr std::size_t kSweepFrom = 4096;

std::optional<Address> parseAddress(std::string_view text) {
  std::string s(text);
  Address a{};
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    a[10] = a[11] = 0xff;
    std::memcpy(a.data() + 12, &v4, 4);
    return a;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(a.data(), &v6, 16);
    return a;
  }
  return std::nullopt;
}

bool isMappedV4(const Address& a) {
  for (int i = 0; i < 10; ++i)
    if (a[static_cast<std::size_t>(i)] != 0) return false;
  return a[10] == 0xff && a[11] == 0xff;
}

std::string addressText(const Address& a) {
  char text[INET6_ADDRSTRLEN] = {};
  if (isMappedV4(a)) {
    inet_ntop(AF_INET, a.data() + 12, text, sizeof text);
  } else {
    inet_ntop(AF_INET6, a.data(), text, sizeof text);
  }
  return text;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool trusted(const std::vector<AddressRange>& proxies, const Address& a) {
  return std::any_of(proxies.begin(), proxies.end(), [&](const AddressRange& r) { return r.contains(a); });
}

HttpResponse refusal(int status, const std::string& message, long long retryAfterSeconds) {
  HttpResponse r = errorAnswer(status, message);
  r.setHeader("Retry-After", std::to_string(std::max(1LL, retryAfterSeconds)));
  return r;
}

HttpResponse busy() { return refusal(503, "The server is busy verifying other credentials. Try again shortly.", 1); }

}  // namespace

std::optional<AddressRange> AddressRange::parse(std::string_view text) {
  text = trimmed(text);
  const auto slash = text.find('/');
  auto address = parseAddress(text.substr(0, slash));
  if (!address) return std::nullopt;
  AddressRange r;
  r.bytes = *address;
  const bool v4 = isMappedV4(*address) && text.substr(0, slash).find(':') == std::string_view::npos;
  const int most = v4 ? 32 : 128;
  int bits = most;
  if (slash != std::string_view::npos) {
    std::string_view digits = text.substr(slash + 1);
    if (digits.empty() || digits.size() > 3 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    bits = std::stoi(std::string(digits));
    if (bits > most) return std::nullopt;
  }
  r.bits = v4 ? bits + 96 : bits;
  return r;
}

bool AddressRange::contains(const Address& a) const {
  int left = bits;
  for (std::size_t i = 0; i < 16 && left > 0; ++i, left -= 8) {
    const std::uint8_t mask = left >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - left));
    if ((a[i] & mask) != (bytes[i] & mask)) return false;
  }
  return true;
}

std::vector<AddressRange> parseAddressRanges(std::string_view text, std::vector<std::string>* bad) {
  std::vector<AddressRange> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find_first_of(",; \t", at);
    std::string_view entry = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    if (entry.empty()) continue;
    if (auto r = AddressRange::parse(entry)) {
      out.push_back(*r);
    } else if (bad) {
      bad->emplace_back(entry);
    }
  }
  return out;
}

namespace {

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A port as front ends write it: digits, or an obfuscated one ("_" and letters, digits, ".", "_", "-").
bool isPort(std::string_view s) {
  if (isDigits(s)) return s.size() <= 5;
  if (s.size() < 2 || s.front() != '_') return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' ||
           c == '-';
  });
}

// The address of one entry of X-Forwarded-For: "192.0.2.4", "192.0.2.4:51234", "2001:db8::4",
// "[2001:db8::4]", "[2001:db8::4]:51234", each also quoted or written as a Forwarded element
// ("for=...", with other parameters after ";").
std::optional<Address> forwardedAddress(std::string_view entry) {
  entry = trimmed(entry);
  if (entry.find('=') != std::string_view::npos) {
    std::string_view node;
    bool found = false;
    while (!entry.empty()) {
      const std::size_t semi = entry.find(';');
      std::string_view pair = trimmed(entry.substr(0, semi));
      entry = semi == std::string_view::npos ? std::string_view() : entry.substr(semi + 1);
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) return std::nullopt;
      if (equalsIgnoreCase(trimmed(pair.substr(0, eq)), "for")) {
        if (found) return std::nullopt;
        node = trimmed(pair.substr(eq + 1));
        found = true;
      }
    }
    if (!found) return std::nullopt;
    entry = node;
  }
  if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') entry = entry.substr(1, entry.size() - 2);
  if (entry.empty()) return std::nullopt;
  if (entry.front() == '[') {
    const std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view rest = entry.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !isPort(rest.substr(1)))) return std::nullopt;
    auto a = parseAddress(entry.substr(1, close - 1));
    // Brackets hold an IPv6 address only.
    if (!a || entry.substr(1, close - 1).find(':') == std::string_view::npos) return std::nullopt;
    return a;
  }
  const std::size_t colon = entry.find(':');
  if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    // One colon: an IPv4 address and its port.
    if (!isPort(entry.substr(colon + 1))) return std::nullopt;
    const std::string_view host = entry.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
    return parseAddress(host);
  }
  return parseAddress(entry);
}

// An entry that cannot be read is a client of its own, named by its text (made fit for a key and a
// log line).
std::string unreadableClient(std::string_view entry) {
  constexpr std::size_t kMost = 64;
  std::string out;
  for (char c : trimmed(entry)) {
    if (out.size() >= kMost) break;
    const auto u = static_cast<unsigned char>(c);
    out += u >= 0x21 && u < 0x7f ? c : '?';
  }
  return out;
}

}  // namespace

std::string clientAddress(const HttpRequest& request, const std::vector<AddressRange>& trustedProxies) {
  auto peer = parseAddress(request.remoteAddress);
  if (!peer) return request.remoteAddress;
  if (!trusted(trustedProxies, *peer)) return addressText(*peer);
  // Every line of the header, in order, as one list: a front end may append its entry to the
  // client's line or add a line of its own after it, and both mean the same.
  std::string list;
  for (const auto& [name, value] : request.headers) {
    if (!equalsIgnoreCase(name, "X-Forwarded-For")) continue;
    if (!list.empty()) list += ',';
    list += value;
  }
  // From the right: each trusted proxy appended the address it was called from.
  std::string_view rest = list;
  Address client = *peer;
  while (!rest.empty()) {
    const std::size_t comma = rest.rfind(',');
    std::string_view entry = trimmed(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
    if (entry.empty()) continue;
    auto address = forwardedAddress(entry);
    // What cannot be read was written by whoever called the last trusted proxy: that is the client,
    // never the proxy itself.
    if (!address) return unreadableClient(entry);
    client = *address;
    if (!trusted(trustedProxies, client)) break;
  }
  return addressText(client);
}

struct CredentialGate::Impl {
  // What the gate remembers of one client address.
  struct Source {
    int failures = 0;  // failed authentications in the current window
    Clock::time_point windowStart{};
    Clock::time_point coolUntil{};  // refused without a derivation until then (when set)
    int refusals = 0;               // refusals held back since the window began
    int pending = 0;                // its derivations waiting or running
    bool told = false;              // the log was told of its refusals in this window
  };
  struct Attempt {
    std::string source;
    Later later;
  };
  // One pair's derivation, with every request that asks for the same pair meanwhile.
  struct Job {
    std::string key;  // user, NUL, password
    std::string user, password;
    std::string source;  // of the first request: its place in line goes by that address's failures
    GateSettings settings;
    std::vector<Attempt> attempts;
    std::uint64_t order = 0;
  };
  using Delivery = std::vector<std::pair<Later, Outcome>>;

  Impl(int n, Hooks h) : threads(std::max(1, n)), hooks(std::move(h)) {
    for (int i = 0; i < threads; ++i) pool.emplace_back([this] { work(); });
  }

  ~Impl() {
    Delivery refused;
    {
      std::lock_guard lock(mutex);
      stopping = true;
      for (auto& job : waiting) drop(*job, refused);
      waiting.clear();
    }
    ready.notify_all();
    deliver(refused);
    for (auto& t : pool) t.join();
  }

  static void deliver(Delivery& d) {
    for (auto& [later, outcome] : d) later(std::move(outcome));
    d.clear();
  }

  // A new window after the cool-down, or after the window passed without one.
  void roll(Source& s, Clock::time_point now, const GateSettings& settings) {
    const bool cooling = s.coolUntil != Clock::time_point{};
    if ((cooling && now >= s.coolUntil) || (!cooling && now - s.windowStart >= settings.window)) {
      s.failures = 0;
      s.refusals = 0;
      s.windowStart = now;
      s.coolUntil = {};
      s.told = false;
    }
  }

  void failed(const std::string& address, Clock::time_point now, const GateSettings& settings) {
    Source& s = sources[address];
    roll(s, now, settings);
    if (s.failures == 0) s.windowStart = now;
    ++s.failures;
    if (s.failures >= settings.failures && s.coolUntil == Clock::time_point{}) {
      s.coolUntil = now + settings.coolDown;
      if (hooks.log)
        hooks.log("Authentication: the client address " + address + " had " + std::to_string(s.failures) +
                  " failed authentications within " + std::to_string(settings.window.count()) +
                  " s; its credentials not verified before are refused for " +
                  std::to_string(settings.coolDown.count()) + " s");
    }
  }

  // How long a refusal to this address is held back: longer with each refusal.
  std::chrono::milliseconds holdBackFor(Source& s, const GateSettings& settings) {
    auto hold = kFirstHoldBack * (1LL << std::min(s.refusals, 16));
    ++s.refusals;
    return std::min<std::chrono::milliseconds>(hold, settings.holdBack);
  }

  // The waiting job that gives way first: the one whose address has the most failures, the
  // newest of those.
  std::vector<std::shared_ptr<Job>>::iterator lastInLine() {
    return std::max_element(waiting.begin(), waiting.end(), [this](const auto& a, const auto& b) {
      int fa = sources[a->source].failures, fb = sources[b->source].failures;
      return fa != fb ? fa < fb : a->order < b->order;
    });
  }

  std::vector<std::shared_ptr<Job>>::iterator firstInLine() {
    return std::min_element(waiting.begin(), waiting.end(), [this](const auto& a, const auto& b) {
      int fa = sources[a->source].failures, fb = sources[b->source].failures;
      return fa != fb ? fa < fb : a->order < b->order;
    });
  }

  // A waiting job that will not run: each of its requests is refused as busy.
  void drop(Job& job, Delivery& out) {
    inFlight.erase(job.key);
    --sources[job.source].pending;
    for (auto& a : job.attempts) out.emplace_back(std::move(a.later), Outcome{Outcome::Kind::Refused, busy(), {}});
  }

  // A derivation of the shared rate for addresses with failures; false when none is left now.
  bool takeRetry(Clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - refilled).count();
    refilled = now;
    retries = std::min(kRetriesAtOnce, retries + elapsed * kRetriesPerSecond);
    if (retries < 1) return false;
    retries -= 1;
    return true;
  }

  void sweep(Clock::time_point now, const GateSettings& settings) {
    if (sources.size() < sweepAt) return;
    for (auto it = sources.begin(); it != sources.end();) {
      Source& s = it->second;
      roll(s, now, settings);
      if (s.pending == 0 && s.failures == 0)
        it = sources.erase(it);
      else
        ++it;
    }
    sweepAt = std::max(kSweepFrom, sources.size() * 2);
  }

  std::optional<Outcome> admit(const HttpRequest& request, Later later) {
    if (!needsAuthentication(request)) return Outcome{};
    auto credentials = basicCredentials(request);
    if (!credentials || credentials->user.empty()) return Outcome{};  // the dispatcher's 401
    if (hooks.verified && hooks.verified(credentials->user, credentials->password)) return Outcome{};

    GateSettings settings = hooks.settings ? hooks.settings() : GateSettings{};
    const std::string address = clientAddress(request, settings.trustedProxies);
    const auto now = Clock::now();
    Delivery evicted;
    {
      std::lock_guard lock(mutex);
      if (stopping) return Outcome{Outcome::Kind::Refused, busy(), {}};
      sweep(now, settings);
      Source& s = sources[address];
      roll(s, now, settings);
      if (s.coolUntil != Clock::time_point{}) {
        const auto left = std::chrono::ceil<std::chrono::seconds>(s.coolUntil - now).count();
        return Outcome{Outcome::Kind::Refused,
                       refusal(429, "Too many failed authentications from this address. Try again later.", left),
                       holdBackFor(s, settings)};
      }
      std::string key = credentials->user;
      key += '\0';
      key += credentials->password;
      if (auto it = inFlight.find(key); it != inFlight.end()) {
        it->second->attempts.push_back({address, std::move(later)});
        return std::nullopt;
      }
      if (s.pending >= kAtOnceFromOneAddress) return Outcome{Outcome::Kind::Refused, busy(), holdBackFor(s, settings)};
      if (s.failures > 0 && !takeRetry(now)) {
        if (!s.told && hooks.log)
          hooks.log("Authentication: the client address " + address + " had " + std::to_string(s.failures) +
                    " failed authentications within " + std::to_string(settings.window.count()) +
                    " s; its credentials not verified before wait for the verifications that addresses with "
                    "failures share, and are refused meanwhile");
        s.told = true;
        return Outcome{Outcome::Kind::Refused, refusal(429, "Too many failed authentications. Try again later.", 1),
                       holdBackFor(s, settings)};
      }
      if (static_cast<int>(waiting.size()) >= threads * kWaitingPerThread) {
        // The line is full: this one takes the place of the last in line when its address has
        // fewer failures, else it is refused.
        auto last = lastInLine();
        if (sources[(*last)->source].failures <= s.failures)
          return Outcome{Outcome::Kind::Refused, busy(), holdBackFor(s, settings)};
        drop(**last, evicted);
        waiting.erase(last);
      }
      auto job = std::make_shared<Job>();
      job->key = key;
      job->user = std::move(credentials->user);
      job->password = std::move(credentials->password);
      job->source = address;
      job->settings = std::move(settings);
      job->attempts.push_back({address, std::move(later)});
      job->order = ++orders;
      ++s.pending;
      inFlight.emplace(std::move(key), job);
      waiting.push_back(std::move(job));
    }
    ready.notify_one();
    deliver(evicted);
    return std::nullopt;
  }

  void work() {
    // Named, so that an operator (and the benchmark) can tell the derivations' CPU from the rest.
    pthread_setname_np(pthread_self(), "apit8-derive");
    std::unique_lock lock(mutex);
    for (;;) {
      ready.wait(lock, [this] { return stopping || !waiting.empty(); });
      if (waiting.empty()) return;  // stopping
      auto first = firstInLine();
      std::shared_ptr<Job> job = std::move(*first);
      waiting.erase(first);
      lock.unlock();
      bool ok = false;
      try {
        ok = hooks.verify && hooks.verify(job->user, job->password);
      } catch (const std::exception& e) {
        if (hooks.log)
          hooks.log("Authentication: the verification of a client account failed: " + std::string(e.what()));
      }
      Delivery done;
      lock.lock();
      inFlight.erase(job->key);
      --sources[job->source].pending;
      const auto now = Clock::now();
      for (auto& a : job->attempts) {
        if (ok) {
          done.emplace_back(std::move(a.later), Outcome{});
          continue;
        }
        failed(a.source, now, job->settings);
        done.emplace_back(std::move(a.later), Outcome{Outcome::Kind::Refused, errorAnswer(403, "Access denied"), {}});
      }
      // The password leaves memory with the job.
      std::fill(job->password.begin(), job->password.end(), '\0');
      std::fill(job->key.begin(), job->key.end(), '\0');
      job.reset();
      lock.unlock();
      deliver(done);
      lock.lock();
    }
  }

  const int threads;
  const Hooks hooks;
  std::mutex mutex;
  std::condition_variable ready;
  bool stopping = false;
  std::vector<std::shared_ptr<Job>> waiting;
  std::unordered_map<std::string, std::shared_ptr<Job>> inFlight;  // by pair: waiting or running
  std::unordered_map<std::string, Source> sources;                 // by client address
  std::size_t sweepAt = kSweepFrom;
  double retries = kRetriesAtOnce;  // the shared rate's derivations left
  Clock::time_point refilled = Clock::now();
  std::uint64_t orders = 0;
  std::vector<std::thread> pool;  // last: started once the rest is there
};

CredentialGate::CredentialGate(int derivations, Hooks hooks)
    : impl_(std::make_unique<Impl>(derivations, std::move(hooks))) {}

CredentialGate::~CredentialGate() = default;

std::optional<CredentialGate::Outcome> CredentialGate::admit(const HttpRequest& request, Later later) {
  return impl_->admit(request, std::move(later));
}

CredentialGate::Outcome CredentialGate::admitAndWait(const HttpRequest& request) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  if (auto now = impl_->admit(request, [promise](Outcome o) { promise->set_value(std::move(o)); })) return *now;
  return future.get();
}

int CredentialGate::derivations() const { return impl_->threads; }

}  // namespace apit8::rest
