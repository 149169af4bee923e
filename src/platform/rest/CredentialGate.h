// The gate in front of the authentication of REST calls. A pair (user name, password) that was
// verified before goes straight through, at the cost of a digest. A pair not yet verified needs a
// key derivation: those run on a few threads of the gate's own, never on the caller's, and what
// does not find a place among them is refused at once with an answer that says when to try
// again. Each client address has a bound on its failed authentications within a window; past it,
// its pairs not yet verified are refused without a derivation for a cool-down, and each of those
// refusals is held back a while before it is sent (longer with each one). A pair verified before
// keeps working from that address.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rest/Http.h"

namespace apit8::rest {

// An address or a network of addresses ("10.0.0.0/8", "::1", "192.168.0.7"); IPv4 addresses are
// kept in their IPv6-mapped form, so that a peer seen either way is the same.
struct AddressRange {
  std::array<std::uint8_t, 16> bytes{};
  int bits = 128;

  // nullopt when the text is neither an address nor an address and a prefix length.
  static std::optional<AddressRange> parse(std::string_view text);
  bool contains(const std::array<std::uint8_t, 16>& address) const;
};

// The list of a setting: addresses and networks separated by ",", ";" or blanks. `bad` gets the
// entries that are neither.
std::vector<AddressRange> parseAddressRanges(std::string_view text, std::vector<std::string>* bad = nullptr);

// The client address of a request: the connection's peer, or, when the peer is one of the trusted
// proxies, the last address of X-Forwarded-For that is not one of them (as each proxy appends the
// address it was called from). Every line of the header counts, in order, as one list; an entry
// may carry a port ("192.0.2.4:51234"), brackets ("[2001:db8::4]", "[2001:db8::4]:51234"), quotes,
// or be written as a Forwarded element ("for=\"[2001:db8::4]:51234\";proto=https"). An entry
// that cannot be read is the client, named by its text: never the proxy that passed it on.
// Written as the address's usual text.
std::string clientAddress(const HttpRequest& request, const std::vector<AddressRange>& trustedProxies);

struct GateSettings {
  int failures = 10;                         // failed authentications of an address within the window
  std::chrono::seconds window{60};           //
  std::chrono::seconds coolDown{120};        // then its pairs not yet verified are refused so long
  std::chrono::milliseconds holdBack{250};   // the longest a refusal is held back
  std::vector<AddressRange> trustedProxies;  // peers whose X-Forwarded-For names the client
};

class CredentialGate {
 public:
  struct Hooks {
    // True when the pair was verified before: a digest, no derivation.
    std::function<bool(const std::string& user, const std::string& password)> verified;
    // The verification itself, with its key derivation; a name without an account costs the same.
    std::function<bool(const std::string& user, const std::string& password)> verify;
    // Read for every pair not yet verified (so an edited deploy.ini holds at once).
    std::function<GateSettings()> settings;
    // Told once per address and window that the address is refused for a cool-down (for the log).
    std::function<void(const std::string& line)> log;
  };

  struct Outcome {
    enum class Kind { Call, Refused };
    Kind kind = Kind::Call;
    HttpResponse answer;                    // the refusal's answer
    std::chrono::milliseconds holdBack{0};  // how long it is held back before it is sent
  };
  using Later = std::function<void(Outcome)>;

  // `derivations`: how many key derivations run at a time (at least 1).
  CredentialGate(int derivations, Hooks hooks);
  // Refuses what waits, lets the derivations that run end (each told its outcome), ends the threads.
  ~CredentialGate();
  CredentialGate(const CredentialGate&) = delete;
  CredentialGate& operator=(const CredentialGate&) = delete;

  // Never waits. Call: the request goes on (a verified pair, or one the dispatcher refuses without
  // asking about its password: no credentials, a path or verb it does not serve); Refused: its
  // answer. nullopt: the pair waits for a derivation, and `later` is called once with the outcome,
  // from a thread of the gate.
  std::optional<Outcome> admit(const HttpRequest& request, Later later);
  // The same for a caller that may wait for the outcome.
  Outcome admitAndWait(const HttpRequest& request);

  int derivations() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace apit8::rest
