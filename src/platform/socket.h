// The few socket calls the login's loopback listener makes, over BSD sockets
// on POSIX systems and Winsock on Windows. Every socket is created
// close-on-exec (not inherited by child processes) and closed by its owner.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "errs/error.h"

namespace platform {

// An owned socket; closed when dropped.
class Socket {
 public:
  using Native = std::intptr_t;
  static constexpr Native kInvalid = -1;

  Socket() = default;
  explicit Socket(Native s) : s_(s) {}
  ~Socket() { reset(); }
  Socket(Socket&& o) noexcept : s_(o.s_) { o.s_ = kInvalid; }
  Socket& operator=(Socket&& o) noexcept {
    if (this != &o) {
      reset();
      s_ = o.s_;
      o.s_ = kInvalid;
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool valid() const { return s_ != kInvalid; }
  Native native() const { return s_; }
  void reset();

 private:
  Native s_ = kInvalid;
};

// A TCP listener on 127.0.0.1, on a port the system picks, with the largest
// backlog the system allows. Its failure reads "listen tcp 127.0.0.1:0: <why>".
errs::Result<Socket> listenLoopbackTCP();
// The port a listener is bound to.
errs::Result<uint16_t> localPort(const Socket& s);

enum class Ready { Yes, TimedOut, Failed };
// Waits until s can be read (or written), or has been shut down or hung up,
// for at most `limit`. Interrupted waits resume.
Ready waitReadable(const Socket& s, std::chrono::milliseconds limit);
Ready waitWritable(const Socket& s, std::chrono::milliseconds limit);

// The next connection waiting on a listener, close-on-exec and non-blocking
// (invalid when none could be taken).
Socket acceptConnection(const Socket& listener);

// Listeners and their connections never block: a call that would wait
// returns kWouldBlock, and the caller waits for readiness again.
inline constexpr long kWouldBlock = -2;
// Bytes received (> 0), 0 at the peer's end, kWouldBlock, or -1 on failure.
long receiveSome(const Socket& s, char* buf, size_t len);
// Bytes sent (> 0), kWouldBlock, or -1 on failure. Never raises SIGPIPE.
long sendSome(const Socket& s, const char* buf, size_t len);

// Ends both directions (wakes any waiter on s) or only our sending side.
void shutdownBoth(const Socket& s);
void shutdownSend(const Socket& s);

}  // namespace platform
