// What the benchmark programs of many users share around their figures: their options, the
// environment that names the school's Firebird server, the descriptors they may open, and reading
// back one value of the database.
#pragma once

#include <sys/resource.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/db/Connection.h"
#include "platform/db/Query.h"

namespace apit8::bench {

inline std::string env(const std::string& name, const char* fallback = "") {
  const char* v = std::getenv(name.c_str());
  return v && *v ? v : fallback;
}

// Each "--name value" of the command line, in order, to `take(name, value)`; an option without
// its value raises.
template <typename Take>
void forEachOption(int argc, char** argv, Take take) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) throw std::invalid_argument("option " + a + " needs a value");
    take(a, std::string(argv[++i]));
  }
}

// The database of the run: the file through the embedded engine, or over TCP when
// APIT8_BENCH_SERVER names the Firebird server (APIT8_BENCH_PORT, APIT8_BENCH_PASSWORD).
inline db::ConnectionParams benchDatabase(const std::string& file) {
  db::ConnectionParams p;
  p.driver = db::Driver::Firebird;
  p.server = env("APIT8_BENCH_SERVER");
  p.database = file;
  p.user = "SYSDBA";
  p.password = env("APIT8_BENCH_PASSWORD");
  p.port = std::atoi(env("APIT8_BENCH_PORT", "0").c_str());
  return p;
}

// The first field of the first row of `sql`, as text ("" for no row).
inline std::string firstValue(db::Connection& conn, const std::string& sql) {
  db::Query q("qryCheck", &conn, sql);
  q.open();
  std::string v = q.eof() ? std::string() : q.field(0).asString();
  q.close();
  return v;
}

// As many descriptors as the process may have: every client is a connection of its own.
inline void raiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace apit8::bench
