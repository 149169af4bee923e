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
     .meaning = "seconds to wait for an outside service's answer"},
};

// Whole seconds; a value that is none, or not above 0, is the default.
std::chrono::milliseconds seconds(std::string_view key, long long byDefault) {
  long long n = DeploySettings::instance().readInteger("Http", key, byDefault);
  if (n <= 0) n = byDefault;
  return std::chrono::seconds(n);
}

}  // namespace

const settings::Declare& httpSettings() { return kSettings; }

http::Options outgoingHttpOptions(std::size_t maxAnswerBytes) {
  return {
      .caFile = DeploySettings::instance().read("Http", "CAFile"),
      .connectTimeout = seconds("ConnectTimeout", 10),
      .readTimeout = seconds("ReadTimeout", 30),
      .maxAnswerBytes = maxAnswerBytes,
  };
}

}  // namespace apit8
