// The whole deadline of an outgoing call: one thread of the process shuts down the socket of a call
// whose deadline came, so that a peer that answers a byte at a time, or never finishes the TLS
// handshake, cannot hold the call past it. The call then finds its socket closed and reads the
// watch's word on why.
//
//   CallWatch::Armed watched(fd, deadline);  // disarmed when it goes out of scope
//   ... talk over fd ...
//   if (watched.fired()) ... the deadline came ...
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace apit8::http {

class CallWatch {
 public:
  using Clock = std::chrono::steady_clock;

  class Armed {
   public:
    // Watches the socket `fd` until this goes out of scope; at `deadline` it is shut down (both
    // ways), once. The socket must stay open while this exists.
    Armed(int fd, Clock::time_point deadline);
    ~Armed();
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
    // Whether the deadline came and the socket was shut down.
    bool fired() const;

    struct Entry;

   private:
    std::shared_ptr<Entry> entry_;
  };
};

}  // namespace apit8::http
