#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/format/SettingsFile.h"
#include "support/EditInPlace.h"

namespace apit8::format {
namespace {

namespace fs = std::filesystem;
using test::leaveAlone;
using test::writeInPlace;

const std::string kBefore = "[DADOS]\nServer=srv1\nDatabase=/dados/escola.fdb\n[BD002]\nDatabase=/dados/b2.fdb\n";
const std::string kAfter = "[DADOS]\nServer=srv2\nDatabase=/outra/escola.fdb\n[BD002]\nDatabase=/outra/b2.fdb\n";

class SettingsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "apit8-settingsfile-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(templ.data()));
    folder = templ;
    file = (folder / "apiT8.ini").native();
  }
  void TearDown() override { fs::remove_all(folder); }
  std::string server() {
    const auto ini = SettingsFile::current(file);
    return ini ? ini->read("DADOS", "Server") + "|" + ini->read("DADOS", "Database") + "|" +
                     ini->read("BD002", "Database")
               : "(none)";
  }
  fs::path folder;
  std::string file;
};

const std::string kBeforeRead = "srv1|/dados/escola.fdb|/dados/b2.fdb";
const std::string kAfterRead = "srv2|/outra/escola.fdb|/outra/b2.fdb";

// What a reader finds of a file whose writer stopped part of the way: the last whole reading,
// wherever the write stopped; the whole new text is taken at once.
TEST_F(SettingsFolder, AWriteHalfDoneIsNeverTakenAndTheWholeNewTextIsTakenAtOnce) {
  struct Case {
    const char* what;
    std::size_t written;  // bytes of kAfter in the file
  } cases[] = {
      {"truncated", 0},
      {"inside the first section's name", 3},
      {"inside a value", kAfter.find("srv2") + 3},
      {"at a line's end, a section to come", kAfter.find("[BD002]")},
      {"inside the last value", kAfter.size() - 4},
      {"all but the last line's end", kAfter.size() - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeInPlace(file, kBefore);
    EXPECT_EQ(server(), kBeforeRead);
    writeInPlace(file, kAfter.substr(0, c.written));
    EXPECT_EQ(server(), kBeforeRead);
    EXPECT_EQ(server(), kBeforeRead);
    writeInPlace(file, kAfter);
    EXPECT_EQ(server(), kAfterRead);
  }
}

// A key, a section or a value's end removed on purpose shows once the file is still; what is
// added or changed shows at once.
TEST_F(SettingsFolder, ARemovalIsTakenOnceTheFileIsStill) {
  writeInPlace(file, kBefore);
  EXPECT_EQ(server(), kBeforeRead);
  writeInPlace(file, "[DADOS]\nServer=srv1\nDatabase=/dados/escola.fdb\n");
  EXPECT_EQ(server(), kBeforeRead);
  leaveAlone(file);
  EXPECT_EQ(server(), "srv1|/dados/escola.fdb|");

  writeInPlace(file, "[DADOS]\nServer=srv1\nDatabase=/dados/escola.fdb\nPath=/p\n[Novo]\nX=1\n");
  EXPECT_EQ(SettingsFile::current(file)->read("Novo", "X"), "1");
  writeInPlace(file, "[DADOS]\nServer=srv\nDatabase=/dados/escola.fdb\nPath=/p\n[Novo]\nX=1\n");
  EXPECT_EQ(server(), "srv1|/dados/escola.fdb|");  // "srv" may be "srv1" cut short
  leaveAlone(file);
  EXPECT_EQ(server(), "srv|/dados/escola.fdb|");
}

// The object stays the same while the bytes do, whatever the stamp; other bytes make another.
TEST_F(SettingsFolder, TheSameBytesKeepTheSameObject) {
  writeInPlace(file, kBefore);
  const auto first = SettingsFile::current(file);
  writeInPlace(file, kBefore);
  EXPECT_EQ(SettingsFile::current(file), first);
  writeInPlace(file, kAfter);
  const auto second = SettingsFile::current(file);
  EXPECT_NE(second, first);
  EXPECT_EQ(SettingsFile::current(file), second);
}

// An editor that moves the old file away before it writes the new one: the file missing a moment
// keeps its last reading; missing for good, it is taken as missing once the folder is still.
TEST_F(SettingsFolder, AFileMissingAMomentKeepsItsReadingAndMissingForGoodIsNone) {
  writeInPlace(file, kBefore);
  EXPECT_EQ(server(), kBeforeRead);
  fs::rename(file, file + "~");
  EXPECT_EQ(server(), kBeforeRead);
  writeInPlace(file, kAfter.substr(0, 10));
  EXPECT_EQ(server(), kBeforeRead);
  writeInPlace(file, kAfter);
  EXPECT_EQ(server(), kAfterRead);
  fs::remove(file + "~");
  fs::remove(file);
  leaveAlone(folder);
  EXPECT_EQ(server(), "(none)");
  writeInPlace(file, kBefore);
  EXPECT_EQ(server(), kBeforeRead);
}

// A reader that may not wait (a thread that serves connections) never waits for a file being
// written: it is given the reading from before the file went missing, or told that only a wait
// would give one; a reader that may wait then takes the whole new text.
TEST_F(SettingsFolder, AReaderThatMayNotWaitIsGivenWhatIsInMemory) {
  writeInPlace(file, kBefore);
  EXPECT_EQ(server(), kBeforeRead);
  fs::remove(file);
  leaveAlone(folder);
  EXPECT_EQ(server(), "(none)");
  const std::string fresh = (folder / "fresh.ini").native();
  writeInPlace(file, kAfter.substr(0, 10));
  writeInPlace(fresh, kAfter.substr(0, 10));
  {
    // A reading that waited would have the new file's first bytes.
    const SettingsFile::NoWait noWait;
    const auto ini = SettingsFile::current(file);
    ASSERT_TRUE(ini);
    EXPECT_EQ(ini->read("DADOS", "Server"), "srv1");
    EXPECT_THROW(SettingsFile::current(fresh), SettingsFile::WouldWait);  // it never had a reading
  }
  writeInPlace(file, kAfter);
  EXPECT_EQ(server(), kAfterRead);
  const SettingsFile::NoWait noWait;
  EXPECT_EQ(SettingsFile::current(file)->read("DADOS", "Server"), "srv2");
}

TEST(SettingsFileLacks, WhatAReadingCutShortLacks) {
  const std::string last = "[A]\nx=abc\ny=1\n[B]\n";
  struct Case {
    const char* next;
    bool lacks;
  } cases[] = {
      {"[A]\nx=abc\ny=1\n[B]\n", false},
      {"[a]\nY=1\nX=abc\n[b]\nz=2\n", false},  // names as the reader matches them, any order
      {"[A]\nx=abcd\ny=2\n[B]\n", false},      // values changed, none cut
      {"[A]\nx=zz\ny=1\n[B]\n", false},
      {"", true},
      {"[A]\nx=abc\ny=1\n", true},      // a section
      {"[A]\nx=abc\n[B]\n", true},      // a key
      {"[A]\nx=ab\ny=1\n[B]\n", true},  // a value's end
      {"[A]\nx=\ny=1\n[B]\n", true},
      {"[A]\nx=abc\ny=1\n[B]\nz=", true},  // the last line's end
  };
  const IniFile lastIni = IniFile::parse(last);
  for (const Case& c : cases) {
    EXPECT_EQ(SettingsFile::lacks(IniFile::parse(c.next), c.next, lastIni, last), c.lacks) << c.next;
  }
  // A reading of a file whose last line had no end may end so too.
  const std::string open = "[A]\nx=abc";
  EXPECT_FALSE(SettingsFile::lacks(IniFile::parse("[A]\nx=abd"), "[A]\nx=abd", IniFile::parse(open), open));
}

// Readers started together while a writer saves the file in place again and again, two texts in
// turn, each with a pause in the middle: every reading is one of the two, whole.
// The first look at a file (a process just started, a hosted school's first call) has no reading
// to fall back on: made while an operator saves the file in place, it still finds a whole text,
// and a file left alone a moment ago is taken at once, without waiting for it to be still.
TEST_F(SettingsFolder, TheFirstLookDuringASaveFindsAWholeText) {
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const std::string fresh = (folder / ("first" + std::to_string(round) + ".ini")).native();
    writeInPlace(fresh, kBefore);
    std::latch start(2);
    std::atomic<bool> done{false};
    std::thread writer([&] {
      start.arrive_and_wait();
      for (int i = 0; i < 100 && !done; ++i)
        writeInPlace(fresh, kBefore, (i * 11 + round * 5) % kBefore.size(), std::chrono::microseconds(300));
    });
    start.arrive_and_wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(round));
    const auto ini = SettingsFile::current(fresh);
    done = true;
    writer.join();
    ASSERT_TRUE(ini);
    EXPECT_EQ(
        ini->read("DADOS", "Server") + "|" + ini->read("DADOS", "Database") + "|" + ini->read("BD002", "Database"),
        kBeforeRead);
  }
  const std::string left = (folder / "left.ini").native();
  writeInPlace(left, kAfter);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(SettingsFile::current(left));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, SettingsFile::kStill / 2);
}

TEST_F(SettingsFolder, ReadersUnderWritesInPlaceFindOnlyWholeTexts) {
  writeInPlace(file, kBefore);
  ASSERT_EQ(server(), kBeforeRead);
  constexpr int kReaders = 4;
  std::latch start(kReaders + 1);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    start.arrive_and_wait();
    for (int i = 0; i < 300; ++i) {
      const std::string& text = i % 2 ? kBefore : kAfter;
      writeInPlace(file, text, (i * 7) % text.size(), std::chrono::microseconds(200));
    }
    done = true;
  });
  std::vector<std::thread> readers;
  std::atomic<int> reads{0}, torn{0};
  for (int r = 0; r < kReaders; ++r)
    readers.emplace_back([&] {
      start.arrive_and_wait();
      while (!done) {
        const std::string v = server();
        ++reads;
        if (v != kBeforeRead && v != kAfterRead) ++torn;
      }
    });
  writer.join();
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load();
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace apit8::format
