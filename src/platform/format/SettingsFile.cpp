#include "platform/format/SettingsFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/format/Encoding.h"

namespace apit8::format {

namespace {

using Steady = std::chrono::steady_clock;

constexpr long long kStillNs = std::chrono::duration_cast<std::chrono::nanoseconds>(SettingsFile::kStill).count();
// How long a first reading's stamp must hold, and how long a first reading waits at most for it.
constexpr std::chrono::milliseconds kSettle{100};
constexpr std::chrono::milliseconds kFirstWait{5000};
// Paths whose state is kept; past it the one looked at least recently is forgotten.
constexpr std::size_t kMaxPaths = 64;

struct Stamp {
  long long mtimeNs = 0, ctimeNs = 0;
  unsigned long long size = 0, inode = 0, device = 0;
  bool operator==(const Stamp&) const = default;
  long long changedNs() const { return std::max(mtimeNs, ctimeNs); }
};

std::optional<Stamp> stampOf(const std::string& path, bool regular = true) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || (regular && !S_ISREG(st.st_mode))) return std::nullopt;
  constexpr long long kNs = 1000000000LL;
  return Stamp{static_cast<long long>(st.st_mtim.tv_sec) * kNs + st.st_mtim.tv_nsec,
               static_cast<long long>(st.st_ctim.tv_sec) * kNs + st.st_ctim.tv_nsec,
               static_cast<unsigned long long>(st.st_size), static_cast<unsigned long long>(st.st_ino),
               static_cast<unsigned long long>(st.st_dev)};
}

long long clockNs() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct Taken {
  std::shared_ptr<const IniFile> ini;  // nullptr: the file was missing
  std::shared_ptr<const std::string> text;
};

struct State {
  std::mutex mutex;
  bool have = false;  // a reading (or the file's absence) was taken
  Taken taken;
  Stamp stamp;           // of the reading taken
  bool settled = false;  // that reading was made while the file was still: it stands while stat gives its stamp
  // The stamp stat gave last, and since when (this process's own measure of the file's stillness).
  std::optional<Stamp> seen;
  Steady::time_point seenSince;
  std::optional<Steady::time_point> missingSince;
  // The last reading taken before the file was taken as missing: what a reader that may not wait
  // is given while the file that came back is still being written.
  std::shared_ptr<const IniFile> beforeMissing;
  std::uint64_t lastUse = 0;
};

thread_local int tNoWait = 0;

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<State>> states;
  std::uint64_t uses = 0;
};

std::shared_ptr<State> stateOf(const std::string& path) {
  static Registry* registry = new Registry();  // looked at until the process ends
  std::lock_guard lock(registry->mutex);
  std::shared_ptr<State>& known = registry->states[path];
  if (!known) known = std::make_shared<State>();
  std::shared_ptr<State> state = known;
  state->lastUse = ++registry->uses;
  if (registry->states.size() > kMaxPaths) {
    auto oldest = registry->states.end();
    for (auto it = registry->states.begin(); it != registry->states.end(); ++it)
      if (it->second != state && (oldest == registry->states.end() || it->second->lastUse < oldest->second->lastUse))
        oldest = it;
    registry->states.erase(oldest);
  }
  return state;
}

// Whether the file stands still: changed more than kStill before `readNs`, or its stamp seen
// unchanged for more than kStill.
bool still(const State& s, const Stamp& stamp, long long readNs, Steady::time_point now) {
  if (readNs - stamp.changedNs() > kStillNs) return true;
  return s.seen && *s.seen == stamp && now - s.seenSince > SettingsFile::kStill;
}

void see(State& s, const Stamp& stamp, Steady::time_point now) {
  if (!s.seen || !(*s.seen == stamp)) {
    s.seen = stamp;
    s.seenSince = now;
  }
}

std::shared_ptr<const IniFile> missing(State& s, const std::string& path) {
  const Steady::time_point now = Steady::now();
  std::lock_guard lock(s.mutex);
  s.seen.reset();
  if (s.have && s.taken.ini) {
    if (!s.missingSince) s.missingSince = now;
    const std::optional<Stamp> folder = stampOf(std::filesystem::path(path).parent_path().native(), false);
    const bool folderChanged = !folder || clockNs() - folder->changedNs() <= kStillNs;
    if (folderChanged && now - *s.missingSince <= SettingsFile::kStill) return s.taken.ini;
  }
  if (s.taken.ini) s.beforeMissing = s.taken.ini;
  s.have = true;
  s.taken = {};
  s.settled = false;
  return nullptr;
}

}  // namespace

SettingsFile::NoWait::NoWait() { ++tNoWait; }
SettingsFile::NoWait::~NoWait() { --tNoWait; }

bool SettingsFile::lacks(const IniFile& next, std::string_view nextText, const IniFile& last,
                         std::string_view lastText) {
  for (const std::string& section : last.sections()) {
    if (!next.hasSection(section)) return true;
    for (const std::string& key : last.keys(section)) {
      const std::optional<std::string> value = next.find(section, key);
      if (!value) return true;
      const std::string was = last.read(section, key);
      if (value->size() < was.size() && was.starts_with(*value)) return true;
    }
  }
  auto lineEnded = [](std::string_view text) { return text.empty() || text.back() == '\n' || text.back() == '\r'; };
  return lineEnded(lastText) && !lineEnded(nextText);
}

std::shared_ptr<const IniFile> SettingsFile::current(const std::string& path) {
  const std::shared_ptr<State> state = stateOf(path);
  State& s = *state;
  const std::optional<Stamp> before = stampOf(path);
  if (!before) return missing(s, path);
  Taken last;
  std::shared_ptr<const IniFile> beforeMissing;
  bool stillBefore = false;
  {
    std::lock_guard lock(s.mutex);
    s.missingSince.reset();
    if (s.have && s.settled && s.stamp == *before) return s.taken.ini;
    const Steady::time_point now = Steady::now();
    see(s, *before, now);
    stillBefore = still(s, *before, clockNs(), now);
    last = s.taken;
    beforeMissing = s.beforeMissing;
  }
  // With nothing to fall back on (the process's first reading of the file, or its first since the
  // file was missing) a reading made while the file was not still is taken once the file keeps its
  // stamp for kSettle: a save in progress changes it sooner, and then the file is read again, for
  // kFirstWait at most.
  Stamp at = *before;
  std::optional<std::string> bytes;
  bool unchanged = false;
  const Steady::time_point giveUp = Steady::now() + kFirstWait;
  for (;;) {
    bytes = IniFile::readBytes(path);
    if (!bytes) return missing(s, path);
    const std::optional<Stamp> after = stampOf(path);
    unchanged = after && *after == at && bytes->size() == at.size;
    if (stillBefore || last.ini) break;
    if (tNoWait > 0) {
      // A reader that may not wait gets what is in memory, or is told that there is none.
      if (beforeMissing) return beforeMissing;
      throw WouldWait("the settings file " + path + " is being written; no reading of it is at hand");
    }
    std::this_thread::sleep_for(kSettle);
    const std::optional<Stamp> later = stampOf(path);
    if (!later) return missing(s, path);
    if ((unchanged && *later == at) || Steady::now() >= giveUp) break;
    at = *later;
  }
  // A file still before the read and unchanged through it: these bytes are the file's own.
  const bool settled = unchanged && stillBefore;

  Taken next;
  auto text = std::make_shared<const std::string>(DecodeFileText(*bytes));
  const bool same = last.ini && last.text && *last.text == *text;
  if (same) {
    next = last;  // the version a reader keeps stays the same
  } else {
    if (!unchanged && last.ini) return last.ini;  // the file changed while it was read
    next.ini = std::make_shared<const IniFile>(IniFile::parse(*text));
    next.text = std::move(text);
    // A reading made while the file was not still may be a write half done.
    if (!settled && last.ini && lacks(*next.ini, *next.text, *last.ini, *last.text)) return last.ini;
  }
  std::lock_guard lock(s.mutex);
  s.have = true;
  s.taken = next;
  s.stamp = at;
  s.settled = settled;
  return next.ini;
}

}  // namespace apit8::format
