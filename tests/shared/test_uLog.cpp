#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/extension/ModulePath.h"
#include "platform/format/Encoding.h"
#include "shared/uLog.h"

using namespace apit8;
namespace fs = std::filesystem;

namespace {

class LogFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "apit8-log-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(templ.data()));
    folder = templ;
    ext::setModuleFile(folder / "libapiT8.so");
  }
  void TearDown() override {
    unsetenv("APIT8_HOSTING_HOSTINGFOLDER");
    fs::remove_all(folder);
  }
  std::string log(const fs::path& f) {
    std::ifstream in(f / "log.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> lines(const fs::path& f) {
    std::vector<std::string> out;
    std::string all = log(f);
    for (std::size_t start = 0; start < all.size();) {
      auto end = all.find("\r\n", start);
      EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
      if (end == std::string::npos) break;
      out.push_back(all.substr(start, end - start));
      start = end + 2;
    }
    return out;
  }
  fs::path folder;
};

const std::regex kStamp(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d: )");

}  // namespace

TEST_F(LogFolder, NewestLineFirstInCp1252) {
  TLog::Log().Add("primeira", true);
  TLog::Log().Add("segunda: ação", true);
  auto l = lines(folder);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_TRUE(std::regex_search(l[0], kStamp)) << l[0];
  EXPECT_EQ(l[0].substr(21), "segunda: a\xE7\xE3o");  // Windows-1252 bytes
  EXPECT_EQ(l[1].substr(21), "primeira");
}

// A line break in a message never starts a line of its own: nothing logged can forge a line.
TEST_F(LogFolder, AMessageOfSeveralLinesStaysOnOneLine) {
  TLog::Log().Add("antiga", true);
  TLog::Log().Add("linha 1\r\n01/01/2030 00:00:00: forjada\nlinha 3", true);
  auto l = lines(folder);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].substr(21), "linha 1\\r\\n01/01/2030 00:00:00: forjada\\nlinha 3");
  EXPECT_EQ(l[1].substr(21), "antiga");
}

TEST(TextoDeLinha, EscapesMasksAndCuts) {
  struct Case {
    const char* nome;
    std::string valor;
    std::size_t max;
    std::string esperado;
  } cases[] = {
      {"plain", "Aluno 101: ação", 100, "Aluno 101: ação"},
      {"CR LF and tab", "a\r\nb\tc", 100, "a\\r\\nb\\tc"},
      {"NUL and other controls", std::string("a\0b\x1b\x7f", 5), 100, "a\\u0000b\\u001B\\u007F"},
      {"C1 control and line separator", "a\xC2\x85" "b\xE2\x80\xA8" "c", 100, "a\\u0085b\\u2028c"},
      {"a card number (Luhn)", "cartão 4111111111111111 ok", 100, "cartão ************1111 ok"},
      {"thirteen digits (Luhn)", "4222222222222", 100, "*********2222"},
      {"nineteen digits (Luhn)", "6011000990139424009", 100, "***************4009"},
      {"not Luhn", "4111111111111112", 100, "4111111111111112"},
      {"twelve digits (Luhn)", "411111111117", 100, "411111111117"},
      {"twenty digits (Luhn)", "41111111111111111115", 100, "41111111111111111115"},
      {"cut", "abcdefghij", 4, "abcd\u2026 (10 bytes)"},
      {"cut in code points", "ççççç", 2, "çç\u2026 (10 bytes)"},
      {"an escape is not cut in two", "ab\n", 3, "ab\u2026 (3 bytes)"},
      {"a masked run cut", "x4111111111111111", 6, "x*****\u2026 (17 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(textoDeLinha(c.valor, c.max), c.esperado);
  }
}

TEST_F(LogFolder, ATenMegabyteValueGivesALineOfTheBound) {
  setenv("APIT8_LOG_MAXVALUECHARS", "4000", 1);
  TLog::Log().Add("Codigo: " + std::string(10u << 20, 'x'), true);
  unsetenv("APIT8_LOG_MAXVALUECHARS");
  auto l = lines(folder);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].substr(21), "Codigo: " + std::string(4000 - 8, 'x') + "\x85 (10485768 bytes)");  // … in Windows-1252
}

TEST_F(LogFolder, HostingFolderMissingOrUnset) {
  TLog::Log().Add("sem pasta", false);  // no HostingFolder configured: nothing written, no failure
  setenv("APIT8_HOSTING_HOSTINGFOLDER", (folder / "nao-existe").c_str(), 1);
  TLog::Log().Add("pasta inexistente", false);
  EXPECT_FALSE(fs::exists(folder / "nao-existe"));
  fs::create_directory(folder / "hosting");
  setenv("APIT8_HOSTING_HOSTINGFOLDER", (folder / "hosting").c_str(), 1);
  TLog::Log().Add("na hospedagem", false);
  EXPECT_EQ(lines(folder / "hosting").size(), 1u);
  EXPECT_FALSE(fs::exists(folder / "log.log"));
}

// A relative hosting folder would be the working directory's: the hosting's line goes to the
// module's log instead, after the refusal of the folder.
TEST_F(LogFolder, ARelativeHostingFolderIsRefused) {
  const fs::path trabalho = folder / "trabalho";
  fs::create_directories(trabalho / "hosting");
  const fs::path antes = fs::current_path();
  fs::current_path(trabalho);
  setenv("APIT8_HOSTING_HOSTINGFOLDER", "hosting", 1);
  TLog::Log().Add("na hospedagem relativa", false);
  fs::current_path(antes);
  EXPECT_FALSE(fs::exists(trabalho / "hosting" / "log.log"));
  const std::vector<std::string> l = lines(folder);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].substr(21),
            format::Utf8ToCp1252("A hospedagem não está configurada: deploy.ini [Hosting] HostingFolder não é um caminho "
                                 "absoluto; a linha do log da hospedagem foi escrita aqui: na hospedagem relativa"));
}

TEST_F(LogFolder, FileThatStartsWithAByteOrderMarkKeepsUtf8) {
  std::ofstream(folder / "log.log", std::ios::binary) << "\xEF\xBB\xBFvelha\r\n";
  TLog::Log().Add("ação", true);
  std::string all = log(folder);
  EXPECT_EQ(all.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(all.find("ação\r\nvelha\r\n"), std::string::npos);
}

TEST_F(LogFolder, ParallelWritersLoseNoLine) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 50; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 4; ++i) TLog::Log().Add("t" + std::to_string(t) + "-" + std::to_string(i), true);
    });
  for (auto& t : threads) t.join();
  auto l = lines(folder);
  ASSERT_EQ(l.size(), 200u);
  std::set<std::string> seen;
  for (const auto& line : l) seen.insert(line.substr(21));
  EXPECT_EQ(seen.size(), 200u);
  // Each writer's lines appear newest first.
  for (int t = 0; t < 50; ++t) {
    std::vector<int> order;
    for (const auto& line : l)
      if (line.substr(21, std::to_string(t).size() + 2) == "t" + std::to_string(t) + "-")
        order.push_back(std::stoi(line.substr(21 + std::to_string(t).size() + 2)));
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 0})) << t;
  }
}

TEST_F(LogFolder, UnwritableFolderKeepsTheOldFile) {
  TLog::Log().Add("fica", true);
  std::string before = log(folder);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  TLog::Log().Add("perdida", true);  // never raises
  fs::permissions(folder, fs::perms::owner_all);
  if (getuid() != 0) EXPECT_EQ(log(folder), before);
}

TEST(TLogSingleton, PublicConstructorNamesTheAccessor) {
  try {
    TLog l;
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Para obter uma instância de TLog utilize TLog.Log!");
  }
}

// Past [Log] MaxBytes the log becomes log.log.1 (replacing the older one) and a new log begins in
// the same encoding, newest line first.
TEST_F(LogFolder, ALogPastItsSizeIsRotatedBeforeTheNextLine) {
  setenv("APIT8_LOG_MAXBYTES", "100", 1);
  std::ofstream(folder / "log.log.1", std::ios::binary) << "a much older log\r\n";
  std::ofstream(folder / "log.log", std::ios::binary) << "\xEF\xBB\xBF" << std::string(120, 'x') << "\r\n";
  TLog::Log().Add("depois da troca", true);
  TLog::Log().Add("e mais uma", true);
  unsetenv("APIT8_LOG_MAXBYTES");

  std::ifstream older(folder / "log.log.1", std::ios::binary);
  std::string olderText(std::istreambuf_iterator<char>(older), {});
  EXPECT_EQ(olderText, "\xEF\xBB\xBF" + std::string(120, 'x') + "\r\n");
  std::string all = log(folder);
  EXPECT_EQ(all.substr(0, 3), "\xEF\xBB\xBF");
  auto l = lines(folder);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].substr(24), "e mais uma");  // after the byte order mark and the stamp
  EXPECT_EQ(l[1].substr(21), "depois da troca");
}

// Writers in several processes on one folder: every line arrives once and whole.
TEST_F(LogFolder, WritersInSeveralProcessesLoseNoLine) {
  constexpr int kProcesses = 4, kLines = 50;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kLines; ++i) TLog::Log().Add("p" + std::to_string(p) + "-" + std::to_string(i), true);
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::string> seen;
  auto l = lines(folder);
  for (const auto& line : l) {
    EXPECT_TRUE(std::regex_search(line, kStamp)) << line;
    seen.insert(line.substr(21));
  }
  EXPECT_EQ(l.size(), std::size_t{kProcesses * kLines});
  EXPECT_EQ(seen.size(), std::size_t{kProcesses * kLines});
}

namespace {

// The lines "<writer>-<n>" of a log (the stamp checked and left out), and for each writer the
// numbers of its lines in the order the log has them.
std::map<std::string, std::vector<int>> linesByWriter(const std::vector<std::string>& lines) {
  std::map<std::string, std::vector<int>> out;
  const std::regex whole(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d: (p\d+t\d+)-(\d+) x+$)");
  for (const std::string& line : lines) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, whole)) << "not a whole line: " << line;
    if (!m.empty()) out[m[1]].push_back(std::stoi(m[2]));
  }
  return out;
}

}  // namespace

// Threads of two processes, all started at once, with a log that costs something to rewrite:
// every line arrives once and whole, each writer's newest first, and nothing is left waiting.
TEST_F(LogFolder, ThreadsOfTwoProcessesAtOnceLoseNoLine) {
  std::ofstream(folder / "log.log", std::ios::binary) << std::string(200000, 'v') << "\r\n";
  constexpr int kProcesses = 2, kThreads = 12, kLines = 20;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      std::latch start(kThreads + 1);
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&start, p, t] {
          start.arrive_and_wait();
          for (int i = 0; i < kLines; ++i)
            TLog::Log().Add("p" + std::to_string(p) + "t" + std::to_string(t) + "-" + std::to_string(i) + " " +
                                std::string(40, 'x'),
                            true);
        });
      char c;
      while (read(go[0], &c, 1) < 0 && errno == EINTR) {
      }  // the parent closes its end: both processes go
      start.arrive_and_wait();
      for (auto& th : threads) th.join();
      _exit(0);
    }
    children.push_back(pid);
  }
  close(go[0]);
  close(go[1]);
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::vector<std::string> l = lines(folder);
  ASSERT_EQ(l.size(), std::size_t{kProcesses * kThreads * kLines + 1});
  EXPECT_EQ(l.back(), std::string(200000, 'v'));  // the old content stays below, whole
  l.pop_back();
  const auto writers = linesByWriter(l);
  ASSERT_EQ(writers.size(), std::size_t{kProcesses * kThreads});
  std::vector<int> newestFirst;
  for (int i = kLines - 1; i >= 0; --i) newestFirst.push_back(i);
  for (const auto& [writer, order] : writers) EXPECT_EQ(order, newestFirst) << writer;
  EXPECT_EQ(fs::file_size(folder / "log.log.pending"), 0u);
}

// A line that a process put to wait before it died is written with the next one, below it.
TEST_F(LogFolder, ALineLeftWaitingIsWrittenWithTheNext) {
  TLog::Log().Add("antiga", true);
  std::ofstream(folder / "log.log.pending", std::ios::binary) << "01/02/2030 10:00:00: deixada\n";
  TLog::Log().Add("nova", true);
  const std::vector<std::string> l = lines(folder);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].substr(21), "nova");
  EXPECT_EQ(l[1], "01/02/2030 10:00:00: deixada");
  EXPECT_EQ(l[2].substr(21), "antiga");
}

// A disk with less room than a second copy of the log: the log is rotated first, so the new
// line reaches log.log and the older lines are all in log.log.1 (replacing the older one).
TEST_F(LogFolder, ADiskWithoutRoomForACopyRotatesFirst) {
  const fs::path disco = folder / "disco";
  fs::create_directory(disco);
  ASSERT_EQ(std::system(("mount -t tmpfs -o size=256k tmpfs '" + disco.string() + "'").c_str()), 0);
  struct Desmontar {
    fs::path p;
    ~Desmontar() { std::system(("umount '" + p.string() + "'").c_str()); }
  } desmontar{disco};
  ext::setModuleFile(disco / "libapiT8.so");
  std::string velho;
  for (int i = 0; i < 4000; ++i) velho += "01/01/2030 00:00:00: linha velha " + std::to_string(i) + " ....\r\n";
  ASSERT_GT(velho.size(), 128u * 1024);
  std::ofstream(disco / "log.log.1", std::ios::binary) << std::string(60 * 1024, 'a') << "\r\n";
  std::ofstream(disco / "log.log", std::ios::binary) << velho;
  ASSERT_LT(fs::space(disco).available, velho.size());

  TLog::Log().Add("sem espaço no disco", true);

  const std::vector<std::string> l = lines(disco);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].substr(21), format::Utf8ToCp1252("sem espaço no disco"));
  std::ifstream older(disco / "log.log.1", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), velho);
  TLog::Log().Add("e a seguinte", true);  // the log goes on from there
  EXPECT_EQ(lines(disco).size(), 2u);
  ext::setModuleFile(folder / "libapiT8.so");
}

// While another holds the log's lock, a call of this process waits for it and one more waits to
// write after it; every other call leaves its line waiting and returns at once. Once the lock is
// let go, the two that wait write every line, and nothing is left waiting.
TEST_F(LogFolder, OnlyTwoCallsWaitForALogThatIsBeingWritten) {
  TLog::Log().Add("antes", true);
  const int held = ::open((folder / "log.log.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);  // as another process writing the log would

  constexpr int kCalls = 10;
  std::latch start(kCalls);
  std::atomic<int> returned{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kCalls; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      TLog::Log().Add("chamada " + std::to_string(t), true);
      ++returned;
    });
  for (int i = 0; i < 6000 && returned < kCalls - 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(returned, kCalls - 2);
  EXPECT_EQ(lines(folder).size(), 1u) << "nothing is written while the lock is held";
  std::ifstream waiting(folder / "log.log.pending", std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(waiting), {});
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kCalls);

  flock(held, LOCK_UN);
  ::close(held);
  for (auto& th : threads) th.join();
  const std::vector<std::string> l = lines(folder);
  ASSERT_EQ(l.size(), std::size_t{kCalls + 1});
  std::set<std::string> seen;
  for (const auto& line : l) seen.insert(line.substr(21));
  for (int t = 0; t < kCalls; ++t) EXPECT_TRUE(seen.count("chamada " + std::to_string(t))) << t;
  EXPECT_EQ(l.back().substr(21), "antes");
  EXPECT_EQ(fs::file_size(folder / "log.log.pending"), 0u);
}

// A flood of lines on a large log (every call to a peer that is down logs its failure): the
// rewrites of the whole file are paced by their bytes, 4 MiB at once and then 8 MiB a second, so
// that the disk stays free for everyone else's commits; the lines that come meanwhile go in
// together, and once the calls have returned every line is in the log. The rewrites are counted
// as the renames that put a new log.log in place; a slower machine only rewrites less.
TEST_F(LogFolder, AFloodOfLinesOnALargeLogIsRewrittenAtAPaceAndLosesNoLine) {
  constexpr double kMiB = 1024.0 * 1024.0;
  {
    std::ofstream big(folder / "log.log", std::ios::binary);
    const std::string line = "01/01/2026 00:00:00: " + std::string(98, 'x') + "\r\n";
    for (int i = 0; i < 7500; ++i) big << line;  // 900,000 bytes, below the 1 MiB that rotates it
  }
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);

  constexpr int kThreads = 16, kLines = 40;
  std::latch start(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kLines; ++i) TLog::Log().Add("flood " + std::to_string(t) + "-" + std::to_string(i), true);
    });
  const auto t0 = std::chrono::steady_clock::now();
  start.arrive_and_wait();
  for (auto& th : threads) th.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  std::set<std::string> seen;
  for (const std::string& line : lines(folder))
    if (line.size() > 21 && line.compare(21, 6, "flood ") == 0) seen.insert(line.substr(21));
  EXPECT_EQ(seen.size(), std::size_t{kThreads * kLines});
  EXPECT_EQ(fs::file_size(folder / "log.log.pending"), 0u);

  int rewrites = 0;
  alignas(inotify_event) char buffer[64 * 1024];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
    for (char* at = buffer; at < buffer + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(at);
      if ((e->mask & IN_MOVED_TO) && e->len > 0 && std::string(e->name) == "log.log") ++rewrites;
      at += sizeof(inotify_event) + e->len;
    }
  ::close(watch);
  // Each rewrite wrote the whole log, 900,000 bytes and more; the pace may be overrun by the
  // rewrite that found the credit still there and by the last call's, which waits for the pace at
  // most a quarter of a second.
  const double rewritten = rewrites * 900000.0;
  EXPECT_LE(rewritten, 4 * kMiB + 8 * kMiB * seconds + 2 * kMiB)
      << rewrites << " rewrites of the whole log in " << seconds << " s";
  std::printf("[flood] %d lines in %.2f s, %d rewrites of the log\n", kThreads * kLines, seconds, rewrites);
}
