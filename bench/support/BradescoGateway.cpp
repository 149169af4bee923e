/*
 * Judges each registration as it is posted and keeps the rules it broke, while the counts per slip
 * are worked out only when asked for, from the requests the fake bank has recorded.
 */
#include "BradescoGateway.h"

#include "platform/json/Json.h"
#include "support/BankRules.h"

namespace apit8::bench {

BradescoGateway::BradescoGateway() {
  gateway.respond(kBradescoPath, [this](const test::FakeRequest& q) {
    json::Value data;
    for (const auto& [name, value] : test::formFields(q.body))
      if (name == "data") data = json::parse(value);
    const std::vector<std::string> problems = test::banks::bradescoProblems(data);
    // Parsing and judging are done before the lock, so simultaneous requests wait only for the
    // append.
    std::lock_guard lock(mutex_);
    refusals_.insert(refusals_.end(), problems.begin(), problems.end());
    return test::FakeAnswer{.body = problems.empty() ? "0" : "1"};
  });
}

std::string BradescoGateway::deploy(const std::string& address) const {
  return "[Slips]\nBradescoGatewayURL=" + address + "\nBradescoClubCode=7654321\n";
}

std::map<std::string, long> BradescoGateway::asked() const {
  std::map<std::string, long> asked;
  for (const auto& q : gateway.requests(kBradescoPath))
    for (const auto& [name, value] : test::formFields(q.body))
      if (name == "data") {
        const json::Value data = json::parse(value);
        // Refused registrations count too: a slip posted twice gives 2, whatever was answered.
        if (const json::Value* n = data.find("nuCliente")) ++asked[n->asText()];
      }
  return asked;
}

std::vector<std::string> BradescoGateway::refusals() const {
  std::lock_guard lock(mutex_);
  return refusals_;
}

}  // namespace apit8::bench
