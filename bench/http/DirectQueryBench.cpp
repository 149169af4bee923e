// What one indexed row of table aluno costs when the module's query runs in-process, straight
// through the dataset layer: a pooled connection whose statement is already prepared, and for
// comparison a connection made (and closed) for every call. Each iteration does what one GET of
// the test module does around its query: a connection component and a query component made
// anew, the connection leased, the statement run with its bound key, every field read as text,
// the connection given back. The floor beside them: the same prepared statement on one
// connection held for the whole run inside one open transaction (a query component made anew,
// the key bound, the row read), which is what the statement itself costs.
//
// The database comes from the environment (bench/http/run.sh sets it):
//   APIT8_BENCH_DATABASE  the database file (required)
//   APIT8_BENCH_SERVER    empty: the embedded engine; otherwise the Firebird server's host
//   APIT8_BENCH_PORT      the server's port (0: the client library's default)
//   APIT8_BENCH_USER      the user (default SYSDBA)
//   APIT8_BENCH_PASSWORD  the user's password (not needed by the embedded engine)
//   APIT8_BENCH_ROWS      keys 1..N are looked up in turn (default 1)
//   APIT8_BENCH_THREADS   thread counts of the pooled benchmark, e.g. "1,16" (default "1,8")
//
// Besides Google Benchmark's mean time, each benchmark reports the median and the 99th
// percentile of its iterations ("p50_us", "p99_us") and its rate ("items_per_second", all
// threads together).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/db/Connection.h"
#include "platform/db/Query.h"

namespace {

namespace db = apit8::db;

constexpr const char* kSql = "select codigo, descricao from aluno where codigo = :codigo";

std::string env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v != nullptr ? v : fallback;
}

struct Settings {
  db::ConnectionParams params;
  std::int64_t rows = 1;
};

const Settings& settings() {
  static const Settings s = [] {
    Settings r;
    r.params.driver = db::Driver::Firebird;
    r.params.server = env("APIT8_BENCH_SERVER");
    r.params.database = env("APIT8_BENCH_DATABASE");
    r.params.user = env("APIT8_BENCH_USER", "SYSDBA");
    r.params.password = env("APIT8_BENCH_PASSWORD");
    r.params.port = std::atoi(env("APIT8_BENCH_PORT", "0").c_str());
    r.rows = std::max<std::int64_t>(1, std::atoll(env("APIT8_BENCH_ROWS", "1").c_str()));
    return r;
  }();
  return s;
}

// The iteration times of every thread of one benchmark run, for its percentiles.
class Samples {
 public:
  void add(const std::vector<double>& mine) {
    std::lock_guard lock(mutex_);
    all_.insert(all_.end(), mine.begin(), mine.end());
  }
  // Sorts what was gathered and clears it for the next run; {p50, p99} in microseconds.
  std::pair<double, double> takePercentiles() {
    std::lock_guard lock(mutex_);
    std::vector<double> v;
    v.swap(all_);
    if (v.empty()) return {0, 0};
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))]; };
    return {at(0.50), at(0.99)};
  }

 private:
  std::mutex mutex_;
  std::vector<double> all_;
};

// One call: lease, run, read the row, give back. False (with the reason in `error`) on failure.
bool oneCall(db::Pooling pooling, std::int64_t key, std::string& error) {
  db::Connection connection("Conexao", settings().params);
  connection.setPooling(pooling);
  try {
    db::Query query("qryAluno", &connection, kSql, {{"codigo", db::ParamType::Integer}});
    query.paramByName("codigo").setInteger(key);
    query.open();
    if (query.eof()) {
      error = "no row for codigo " + std::to_string(key);
      return false;
    }
    for (std::size_t i = 0; i < query.fieldCount(); ++i) {
      std::string text = query.field(i).asString();
      benchmark::DoNotOptimize(text);
    }
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  connection.close();
  return true;
}

// The statement alone: one connection and one transaction for the whole run.
void BM_AlunoInTransaction(benchmark::State& state) {
  static Samples samples;
  if (settings().params.database.empty()) {
    state.SkipWithError("APIT8_BENCH_DATABASE is not set");
    return;
  }
  db::Connection connection("Conexao", settings().params);
  std::vector<double> mine;
  try {
    connection.StartTransaction();
    std::int64_t key = 0;
    for (auto _ : state) {
      key = key % settings().rows + 1;
      const auto t0 = std::chrono::steady_clock::now();
      db::Query query("qryAluno", &connection, kSql, {{"codigo", db::ParamType::Integer}});
      query.paramByName("codigo").setInteger(key);
      query.open();
      if (query.eof()) {
        state.SkipWithError("no row");
        break;
      }
      for (std::size_t i = 0; i < query.fieldCount(); ++i) {
        std::string text = query.field(i).asString();
        benchmark::DoNotOptimize(text);
      }
      const auto t1 = std::chrono::steady_clock::now();
      mine.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    connection.Rollback();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  connection.close();
  samples.add(mine);
  state.SetItemsProcessed(state.iterations());
  auto [p50, p99] = samples.takePercentiles();
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = p99;
}

void BM_AlunoDirect(benchmark::State& state, db::Pooling pooling) {
  static Samples samples;
  if (settings().params.database.empty()) {
    state.SkipWithError("APIT8_BENCH_DATABASE is not set");
    return;
  }
  std::string error;
  // Warm up: the pool holds a connection for this thread, the statement is prepared.
  if (!oneCall(pooling, 1, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const auto before = db::poolStatistics();
  std::vector<double> mine;
  std::int64_t key = (state.thread_index() * 7919) % settings().rows;
  for (auto _ : state) {
    key = key % settings().rows + 1;
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = oneCall(pooling, key, error);
    const auto t1 = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError(error.c_str());
      break;
    }
    mine.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  samples.add(mine);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    // Thread 0 also reports the pool's figures of the run (every thread's leases together).
    const auto after = db::poolStatistics();
    state.counters["attaches"] = double(after.attaches - before.attaches);
    state.counters["prepares"] = double(after.prepares - before.prepares);
  }
  // Every thread waits for the others at the end of the loop, so all samples are in by now
  // except those of threads still leaving it; percentiles are taken once, by the last of them.
  static std::mutex doneMutex;
  static int done = 0;
  std::lock_guard lock(doneMutex);
  if (++done == state.threads()) {
    done = 0;
    auto [p50, p99] = samples.takePercentiles();
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = p99;
  }
}

}  // namespace

// Pooled at every thread count of APIT8_BENCH_THREADS (a comma-separated list, default "1,8"),
// connect-per-call and the statement inside an open transaction on one thread.
int main(int argc, char** argv) {
  std::vector<int> threads;
  std::string list = env("APIT8_BENCH_THREADS", "1,8");
  for (std::size_t at = 0; at < list.size();) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    const int n = std::atoi(list.substr(at, comma - at).c_str());
    if (n > 0 && std::find(threads.begin(), threads.end(), n) == threads.end()) threads.push_back(n);
    at = comma + 1;
  }
  if (threads.empty()) threads.push_back(1);

  // The road the module takes: a pooled connection with its statement cache.
  auto* pooled = benchmark::RegisterBenchmark("BM_AlunoDirect/pooled", BM_AlunoDirect, db::Pooling::Pooled);
  for (int n : threads) pooled->Threads(n);
  pooled->UseRealTime()->MinTime(2.0);
  // The original road: attach, query, detach on every call.
  benchmark::RegisterBenchmark("BM_AlunoDirect/unpooled", BM_AlunoDirect, db::Pooling::Unpooled)
      ->Threads(1)->UseRealTime()->MinTime(2.0);
  // The statement alone, inside one open transaction.
  benchmark::RegisterBenchmark("BM_AlunoDirect/intransaction", BM_AlunoInTransaction)
      ->Threads(1)->UseRealTime()->MinTime(2.0);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
