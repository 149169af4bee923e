#include "shared/HttpSettings.h"

#include <chrono>
#include <string_view>

#include "shared/uDados.h"

namespace apit8 {

namespace {

const settings::Declare kSettings{
    {.section = "Http",
     .key = "CAFile",
     .meaning = "the authorities that sign outside services' certificates (none: the system's)"},
    {.section = "Http",
     .key = "ConnectTimeout",
     .byDefault = "10",
     .meaning = "seconds to connect to an outside service"},
    {.section = "Http",
     .key = "ReadTimeout",
     .byDefault = "30",
     .meaning = "seconds an outside service may stay silent while a request is sent or its answer read"},
    {.section = "Http",
     .key = "CallTimeout",
     .byDefault = "",
     .meaning = "seconds for a whole call to an outside service: connection, TLS, request and answer together "
                "(none: ConnectTimeout + ReadTimeout + 20, 60 with their defaults); past it the call ends as one "
                "the service left without an answer, however slowly it sends"},
    {.section = "Peers",
     .key = "CallsAtOnce",
     .byDefault = "8",
     .meaning = "calls that wait at once on one peer: an outside service (by scheme, host and port), a mail server, a "
                "database server the host attaches to over TCP (a quarter of the host's 32 workers)"},
    {.section = "Peers",
     .key = "PlaceWait",
     .byDefault = "500",
     .meaning =
         "milliseconds without a place taken or freed after which a call that finds its peer's calls at once all "
         "taken stops waiting for one (they all wait on a peer that does not answer; a database server is first "
         "asked whether it answers); while places move it waits up to its connect time-out; then it fails as "
         "when the peer does not answer, with nothing sent"},
    {.section = "Peers",
     .key = "FailuresToDead",
     .byDefault = "3",
     .meaning = "calls in a row that a peer leaves without an answer (a time-out, a refused connection) before it is "
                "taken for dead: its calls then fail at once"},
    {.section = "Peers",
     .key = "CoolDown",
     .byDefault = "5",
     .meaning = "seconds a dead peer's calls fail at once; then one call tries it (one more each such time while it "
                "waits), and its first answer lets every call through"},
};

// Whole seconds; a value that is none, or not above 0, is the default.
std::chrono::milliseconds seconds(std::string_view key, long long byDefault) {
  long long n = DeploySettings::instance().readInteger("Http", key, byDefault);
  if (n <= 0) n = byDefault;
  return std::chrono::seconds(n);
}

}  // namespace

peer::Limits peerLimits() {
  const DeploySettings& s = DeploySettings::instance();
  const long long wait = s.readInteger("Peers", "PlaceWait", 500);
  return {
      .callsAtOnce = static_cast<int>(s.readPositive("Peers", "CallsAtOnce", 8)),
      .placeWait = std::chrono::milliseconds(wait >= 0 ? wait : 500),
      .failuresToDead = static_cast<int>(s.readPositive("Peers", "FailuresToDead", 3)),
      .coolDown = std::chrono::seconds(s.readPositive("Peers", "CoolDown", 5)),
  };
}

const settings::Declare& httpSettings() { return kSettings; }

http::Options outgoingHttpOptions(std::size_t maxAnswerBytes) {
  const std::chrono::milliseconds connect = seconds("ConnectTimeout", 10), read = seconds("ReadTimeout", 30);
  return {
      .caFile = DeploySettings::instance().read("Http", "CAFile"),
      .connectTimeout = connect,
      .readTimeout = read,
      .callTimeout =
          http::callTimeoutOf(connect, read, DeploySettings::instance().readInteger("Http", "CallTimeout", 0)),
      .maxAnswerBytes = maxAnswerBytes,
      .peers = peerLimits(),
  };
}

}  // namespace apit8
