// Cost of one log line as the log grows: every line rewrites the file (newest first), so without
// rotation a line costs in proportion to the log; past [Log] MaxBytes the log is rotated and the
// next lines cost what they cost on a small log.
//
//   bench_log [lines]   (default 200 lines per figure)
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/extension/ModulePath.h"
#include "shared/uLog.h"

namespace fs = std::filesystem;
using namespace apit8;

namespace {

void writeLog(const fs::path& file, std::size_t bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  const std::string line = "01/01/2026 00:00:00: " + std::string(77, 'x') + "\r\n";
  for (std::size_t n = 0; n < bytes; n += line.size()) out << line;
}

// Microseconds per line for `lines` lines.
double perLine(int lines) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < lines; ++i) TLog::Log().Add("GET /datasnap/rest/TBench/x: a failure " + std::to_string(i), true);
  std::chrono::duration<double, std::micro> d = std::chrono::steady_clock::now() - start;
  return d.count() / lines;
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::atoi(argv[1]) : 200;
  std::string templ = (fs::temp_directory_path() / "apit8-bench-log-XXXXXX").string();
  if (!mkdtemp(templ.data())) return 1;
  const fs::path folder = templ;
  ext::setModuleFile(folder / "libapiT8.so");
  const fs::path file = folder / "log.log";

  std::printf("log line cost, %d lines per figure, folder %s\n", lines, folder.c_str());
  writeLog(file, 10 << 10);
  std::printf("  small log (10 KiB):                       %8.1f us per line\n", perLine(lines));

  writeLog(file, 2 << 20);
  auto start = std::chrono::steady_clock::now();
  TLog::Log().Add("the line that rotates the log", true);
  std::chrono::duration<double, std::micro> rotate = std::chrono::steady_clock::now() - start;
  std::printf("  2 MiB log, the line that rotates it:      %8.1f us\n", rotate.count());
  std::printf("  the lines after the rotation:             %8.1f us per line (log.log.1: %ju bytes)\n",
              perLine(lines), static_cast<std::uintmax_t>(fs::file_size(folder / "log.log.1")));

  setenv("APIT8_LOG_MAXBYTES", "1099511627776", 1);  // no rotation: what every line cost before
  writeLog(file, 2 << 20);
  std::printf("  2 MiB log without rotation:               %8.1f us per line\n", perLine(lines / 10 + 1));
  writeLog(file, 4 << 20);
  std::printf("  4 MiB log without rotation:               %8.1f us per line\n", perLine(lines / 10 + 1));
  fs::remove_all(folder);
  return 0;
}
