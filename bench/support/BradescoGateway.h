// Bradesco's signing gateway on loopback, for the benchmarks whose families pay their slip: it
// answers "0" to a registration its bank accepts and "1" to one that breaks the bank's rules,
// which it keeps, and counts how often each slip was asked for.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/FakeBank.h"

namespace apit8::bench {

inline constexpr const char* kBradescoPath = "/bradesco/assinaturaPKCS7PHP.php";

class BradescoGateway {
 public:
  BradescoGateway();
  // [Slips] for a gateway at `address` (this one's, or a front of it).
  std::string deploy(const std::string& address) const;
  std::string deploy() const { return deploy(gateway.address()); }
  // How often each slip (its "nuCliente") was asked to be registered.
  std::map<std::string, long> asked() const;
  std::vector<std::string> refusals() const;

  test::FakeBank gateway;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> refusals_;
};

}  // namespace apit8::bench
