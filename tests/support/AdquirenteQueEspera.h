// The card acquirer's fake for identical charges at the same moment: as the answer of an
// ERedeFalsa it approves a charge (echoing our reference and amount, so the approval may be
// settled) only once the other requests of the run have had their answers, or after a bound, so
// that those requests meet a charge that is still running, however loaded the machine. While
// `recusar` is set it refuses every charge at once. Every charge it gets is counted (`cobrancas`).
//
//   ERedeFalsa erede(fake, kToken);
//   AdquirenteQueEspera rede(erede);
//   rede.esperarRespostas(7);
//   ... 8 requests, each calling rede.respondida() when it has its answer ...
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "platform/json/Json.h"
#include "support/ERedeFalsa.h"
#include "support/FakeBank.h"

namespace apit8::test {

class AdquirenteQueEspera {
 public:
  explicit AdquirenteQueEspera(ERedeFalsa& rede) : rede_(rede) {
    rede_.responder([this](const FakeRequest&, const json::Value& corpo) { return responder(corpo); });
  }
  AdquirenteQueEspera(const AdquirenteQueEspera&) = delete;
  AdquirenteQueEspera& operator=(const AdquirenteQueEspera&) = delete;

  // Refuses (code 05) every charge while set.
  void recusar(bool sim) {
    std::lock_guard lock(mutex_);
    recusar_ = sim;
  }
  // An approval waits until `n` answers more have been told by respondida().
  void esperarRespostas(int n) {
    std::lock_guard lock(mutex_);
    esperadas_ = n;
    respondidas_ = 0;
  }
  void respondida() {
    {
      std::lock_guard lock(mutex_);
      ++respondidas_;
    }
    mudou_.notify_all();
  }
  std::size_t cobrancas() const { return rede_.cobrancas().size(); }

 private:
  FakeAnswer responder(const json::Value& corpo) {
    std::unique_lock lock(mutex_);
    if (recusar_)
      return {.status = 200, .contentType = "application/json",
              .body = R"({"returnCode":"05","returnMessage":"Nao autorizada"})"};
    // Bounded: a service that lets every request through gets its approvals late, and is caught
    // by the count of charges.
    mudou_.wait_for(lock, std::chrono::seconds(20), [&] { return respondidas_ >= esperadas_; });
    lock.unlock();
    return ERedeFalsa::aprovar("T-UMA")(FakeRequest{}, corpo);
  }

  ERedeFalsa& rede_;
  std::mutex mutex_;
  std::condition_variable mudou_;
  bool recusar_ = false;
  int esperadas_ = 0;
  int respondidas_ = 0;
};

}  // namespace apit8::test
