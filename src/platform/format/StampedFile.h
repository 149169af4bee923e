// A settings file read again only when it may have changed. stat gives the file's stamp (its
// change and modification times, size, inode and device); a stamp stands for the bytes last read
// only when stat gave it again right after that read and the file had been left alone for over
// a second before it. A file's times move by clock ticks, so a file written twice within one tick
// may keep its stamp: until its stamp has aged past that, the file is read again at every look.
//
//   std::optional<StampedFile::Stamp> now = StampedFile::stampOf(path);  // no file: nullopt
//   if (now && known.stands(path, *now)) return;                        // the last read holds
//   std::optional<StampedFile::Reading> r = StampedFile::read(path, *now);
//   known.record(path, *r);                                             // with what r's bytes made
//
// The object keeps what the last read saw and has no lock of its own: its owner records a
// reading together with what it made of the bytes, under the owner's lock, so that the two never
// disagree. stampOf and read touch no state and may run outside that lock.
#pragma once

#include <optional>
#include <string>

namespace apit8::format {

class StampedFile {
 public:
  struct Stamp {
    long long mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    unsigned long long size = 0, inode = 0, device = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct Reading {
    std::string bytes;
    Stamp stamp;   // the stamp taken before the read
    bool settled;  // the stamp stands for these bytes
  };

  // The file's stamp now; nullopt when it is missing or no regular file.
  static std::optional<Stamp> stampOf(const std::string& path);
  // The file's bytes, read after `before` was taken; nullopt when it cannot be read.
  static std::optional<Reading> read(const std::string& path, const Stamp& before);

  // True when the last reading recorded is of `path`, had settled, and `now` is its stamp.
  bool stands(const std::string& path, const Stamp& now) const { return settled_ && path == path_ && now == stamp_; }
  void record(const std::string& path, const Reading& reading) {
    path_ = path;
    stamp_ = reading.stamp;
    settled_ = reading.settled;
  }
  // Nothing recorded stands any more (the file went away).
  void forget() { settled_ = false; }

 private:
  std::string path_;
  Stamp stamp_;
  bool settled_ = false;
};

}  // namespace apit8::format
