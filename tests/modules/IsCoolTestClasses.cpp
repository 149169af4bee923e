// A server class that only the test module serves: TSM's students feed of the school app with
// its time window left out, so that the feed can be measured against the runner answering the
// same rows (bench/modules/IsCoolBench.cpp).
#include "forms/smSMIsCool.h"
#include "modules/uSM.h"

namespace apit8 {

class TTesteIsCool : public TSM {
 public:
  // GET AlunosSemJanela: the feed's rows of every registered student of the year.
  Answer AlunosSemJanela() { return Answer::rows(semJanela); }

 private:
  db::Query semJanela{"qryIsCoolAlunosSemJanela", &Conexao, forms::smSMIsCoolAlunosSql("1 = 1")};
};

void registerIsCoolTestClasses(rest::Registry& registry) {
  rest::ServerClass c("TTesteIsCool");
  c.method("AlunosSemJanela", &TTesteIsCool::AlunosSemJanela, {}, Road::Rest500);
  registry.add(std::move(c));
}

}  // namespace apit8
