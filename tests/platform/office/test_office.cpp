// The office library's processes: time-outs and failures end them by id, a busy limit holds,
// and a worker whose service dies ends its office. Stand-in scripts play the office and its
// worker where the real ones would only be slow to misbehave.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "MergeFixtures.h"
#include "platform/office/Office.h"

// POSIX leaves it to the program to declare this variable. The orphan test copies it to give its
// child the same environment.
extern char** environ;

using namespace apit8;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A folder that doesn't exist counts as empty, so the checks hold whether the library removes the
// work folder itself or only what is in it.
bool emptyFolder(const fs::path& folder) {
  return !fs::exists(folder) || fs::directory_iterator(folder) == fs::directory_iterator();
}

// Waits a little for processes that were killed but are not reaped by us.
bool goneSoon(const std::vector<int>& pids) {
  // A hundred looks, 100 ms apart: about ten seconds before it gives up.
  for (int i = 0; i < 100; ++i) {
    if (std::all_of(pids.begin(), pids.end(), processGone)) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// The library's options are global to the process, so each test saves them and puts them back for
// the tests that follow.
class OfficeProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = office::options();
    folder = makeFolder("apit8-office-fake");
    work = folder / "work";
  }
  void TearDown() override {
    office::shutdown();
    office::configure(saved);
    fs::remove_all(folder);
  }

  fs::path script(const std::string& name, const std::string& body) {
    const fs::path file = folder / name;
    writeFile(file, "#!/bin/sh\n" + body + "\n");
    fs::permissions(file, fs::perms::owner_all);
    return file;
  }
  // The worker stand-in answers ready (or not) and then stays silent.
  void useStandIns(const std::string& workerBody, const std::string& officeBody) {
    office::OfficeOptions o;
    // The worker script takes the place of the Python interpreter, so the real worker's code never
    // runs.
    o.python = script("worker", workerBody);
    o.program = script("office", officeBody);
    o.workFolder = work;
    o.startTimeout = 1500ms;
    o.callTimeout = 1s;
    // With one process allowed, a single lease reaches the limit; with none kept warm, the counts
    // the tests check come from their own leases alone.
    o.maxProcesses = 1;
    o.warmProcesses = 0;
    office::configure(o);
  }

  office::OfficeOptions saved;
  fs::path folder, work;
};

// exec puts sleep in the place of the shell under the same process id. Without it, ending the
// process by id would end only the shell and leave its sleep running.
constexpr const char* kReadyThenSilent = "echo '{\"ready\": true}'\nexec sleep 300";
constexpr const char* kSilent = "exec sleep 300";

}  // namespace

TEST_F(OfficeProcesses, ACallThatTimesOutEndsBothProcessesById) {
  useStandIns(kReadyThenSilent, kSilent);
  // The counter runs on across tests, so the check below compares with this starting value.
  const auto timeouts = office::statistics().timeouts;
  int worker = 0, program = 0;
  {
    // The inner block ends the lease before the checks that follow; the ids are copied out because
    // the object is gone by then.
    office::Office o;
    worker = o.workerProcessId();
    program = o.officeProcessId();
    ASSERT_EQ(office::statistics().processIds.size(), 2u);
    EXPECT_FALSE(processGone(worker));
    EXPECT_FALSE(processGone(program));
    const auto start = std::chrono::steady_clock::now();
    // The worker said it was ready but never answers, so the call timeout of one second must end
    // this. The bound of 10 s is generous for a loaded machine, yet far below the 300 s of the
    // sleep.
    EXPECT_THROW(o.open(folder / "x.rtf"), office::EOfficeTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
  // Looked at once, without waiting: both processes must be gone by the time the lease has ended.
  EXPECT_TRUE(processGone(worker));
  EXPECT_TRUE(processGone(program));
  EXPECT_EQ(office::statistics().timeouts, timeouts + 1);
  EXPECT_TRUE(office::statistics().processIds.empty());
  EXPECT_EQ(office::statistics().running, 0u);
  EXPECT_TRUE(emptyFolder(work));  // profile, logs and script removed
}

TEST_F(OfficeProcesses, AStartThatTimesOutLeavesNothing) {
  // The worker never reports ready, so the constructor throws when the start timeout passes. No
  // object exists then whose destructor could tidy up, so the failed start has to do it.
  useStandIns(kSilent, kSilent);
  EXPECT_THROW(office::Office(), office::EOfficeTimeout);
  EXPECT_TRUE(processesMentioning(folder.string()).empty());
  EXPECT_TRUE(office::statistics().processIds.empty());
  EXPECT_TRUE(emptyFolder(work));
}

TEST_F(OfficeProcesses, AnOfficeThatEndsAtStartIsReportedWithItsLog) {
  // The text goes to standard error and the exit code is 3; both must be found in the error's
  // detail.
  useStandIns(kSilent, "echo 'perfil inutilizavel' >&2\nexit 3");
  try {
    office::Office o;
    FAIL() << "no failure";
  } catch (const office::EOfficeError& e) {
    // The answer in the service's words; what the processes said is for the log.
    EXPECT_STREQ(e.what(), office::EOfficeError::kAnswer);
    const std::string detail = e.detail();
    EXPECT_NE(detail.find("terminou ao iniciar (código 3)"), std::string::npos) << detail;
    EXPECT_NE(detail.find("perfil inutilizavel"), std::string::npos) << detail;
  }
  EXPECT_TRUE(processesMentioning(folder.string()).empty());
  EXPECT_TRUE(emptyFolder(work));
}

TEST_F(OfficeProcesses, AnOfficeAskingForARestartIsStartedAgain) {
  const fs::path marker = folder / "restarted";
  // The first office leaves the marker and exits with 81, the request for a restart; the second
  // finds the marker and stays. The worker waits one second before it is ready, so the first exit
  // falls within the start, and still keeps under the start timeout of 1.5 s.
  useStandIns("sleep 1\n" + std::string(kReadyThenSilent),
              "if [ ! -e '" + marker.string() + "' ]; then touch '" + marker.string() +
                  "'; exit 81; fi\nexec sleep 300");
  office::Office o;
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_FALSE(processGone(o.officeProcessId()));
}

TEST_F(OfficeProcesses, NoMoreProcessesThanTheLimit) {
  useStandIns(kReadyThenSilent, kSilent);
  // Holds the only place until the test ends. The refused second lease must not be counted as
  // running.
  office::Office first;
  try {
    office::Office second;
    FAIL() << "no failure";
  } catch (const office::EOfficeError& e) {
    EXPECT_NE(std::string(e.what()).find("ocupados"), std::string::npos) << e.what();
  }
  EXPECT_EQ(office::statistics().running, 1u);
}

// Run by the next test in a process of its own: leases a real office and dies without ending it.
TEST(OfficeOrphan, ChildLeasesAnOfficeAndDies) {
  // The variable is also the switch: in an ordinary run it isn't set and the test is skipped.
  const char* out = std::getenv("APIT8_OFFICE_ORPHAN_FILE");
  if (!out) GTEST_SKIP() << "run by WorkerEndsItsOfficeWhenTheServiceDies";
  office::OfficeOptions o;
  o.workFolder = std::getenv("APIT8_OFFICE_ORPHAN_WORK");
  office::configure(o);
  office::Office office;
  {
    // The temporary stream is closed at the end of the statement. That matters because _Exit
    // doesn't flush open streams.
    std::ofstream(out) << office.workerProcessId() << ' ' << office.officeProcessId() << '\n';
  }
  // Ends the process without destructors or exit handlers, as a crash would, so neither the lease
  // nor the library can end the office.
  std::_Exit(0);
}

TEST(OfficeOrphan, WorkerEndsItsOfficeWhenTheServiceDies) {
  const fs::path folder = makeFolder("apit8-office-orphan");
  const fs::path work = folder / "work", out = folder / "pids";
  const std::string fileVar = "APIT8_OFFICE_ORPHAN_FILE=" + out.string();
  const std::string workVar = "APIT8_OFFICE_ORPHAN_WORK=" + work.string();
  std::vector<char*> env;
  // The list holds bare pointers, so fileVar and workVar must live until the spawn is done. A null
  // pointer has to end it.
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(fileVar.c_str()));
  env.push_back(const_cast<char*>(workVar.c_str()));
  env.push_back(nullptr);
  // The test program starts itself again, limited by the filter to the one test. posix_spawn
  // doesn't search PATH, so it needs the full path.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=OfficeOrphan.ChildLeasesAnOfficeAndDies";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  int worker = 0, program = 0;
  std::ifstream(out) >> worker >> program;
  // The ids stay 0 if the file is missing or incomplete, for instance because the child skipped
  // its test, which also exits with 0.
  ASSERT_GT(worker, 0);
  ASSERT_GT(program, 0);
  EXPECT_TRUE(goneSoon({worker, program}));
  // The service's own clean-up never ran, so the folder must have been emptied without it.
  EXPECT_TRUE(emptyFolder(work));
  fs::remove_all(folder);
}
