// BSD sockets for the loopback listener. Linux makes and accepts a socket with
// its flags in one call (SOCK_CLOEXEC, SOCK_NONBLOCK, accept4) and keeps
// SIGPIPE away per call (MSG_NOSIGNAL); those are Linux's own and sit in the
// one marked block below. Other POSIX systems (macOS) set the flags with fcntl
// just after, and keep SIGPIPE away with SO_NOSIGPIPE where there is no
// MSG_NOSIGNAL.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/socket.h"

namespace platform {

namespace {

int fd(const Socket& s) { return static_cast<int>(s.native()); }

#if defined(__linux__)
// ---- Linux only ---------------------------------------------------------------
int newSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }
int acceptOne(int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); }
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
// ---- plain POSIX --------------------------------------------------------------
// Close-on-exec and non-blocking, and where the system has it, no SIGPIPE on
// a send to a closed peer. Closes s on failure. Between the call that made s
// and these, a program started meanwhile by another thread (the browser,
// while the login's listener accepts) could inherit s; on macOS the browser's
// posix_spawn should then also close every descriptor it is not given
// (POSIX_SPAWN_CLOEXEC_DEFAULT).
int withFlags(int s) {
  if (s < 0) return s;
  const int fl = ::fcntl(s, F_GETFL);
  bool ok = ::fcntl(s, F_SETFD, FD_CLOEXEC) == 0 && fl >= 0 && ::fcntl(s, F_SETFL, fl | O_NONBLOCK) == 0;
#if defined(SO_NOSIGPIPE)
  const int on = 1;
  ok = ok && ::setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) == 0;
#endif
  if (ok) return s;
  const int err = errno;
  ::close(s);
  errno = err;
  return -1;
}
int newSocket() { return withFlags(::socket(AF_INET, SOCK_STREAM, 0)); }
int acceptOne(int listener) { return withFlags(::accept(listener, nullptr, nullptr)); }
#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;  // SO_NOSIGPIPE is set on the socket instead
#endif
#endif

Ready waitFor(const Socket& s, short events, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() < 0) return Ready::TimedOut;
    pollfd p{fd(s), events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return Ready::Failed;
    return rc == 0 ? Ready::TimedOut : Ready::Yes;
  }
}

}  // namespace

void Socket::reset() {
  if (s_ != kInvalid) ::close(static_cast<int>(s_));
  s_ = kInvalid;
}

errs::Result<Socket> listenLoopbackTCP() {
  auto failure = [](const char* step) {
    return errs::fail(std::string("listen tcp 127.0.0.1:0: ") + step + ": " + std::strerror(errno));
  };
  Socket s(newSocket());
  if (!s.valid()) return failure("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd(s), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return failure("bind");
  if (::listen(fd(s), SOMAXCONN) != 0) return failure("listen");
  return s;
}

errs::Result<uint16_t> localPort(const Socket& s) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return errs::fail(std::string("getsockname: ") + std::strerror(errno));
  }
  return ntohs(addr.sin_port);
}

Ready waitReadable(const Socket& s, std::chrono::milliseconds limit) { return waitFor(s, POLLIN, limit); }
Ready waitWritable(const Socket& s, std::chrono::milliseconds limit) { return waitFor(s, POLLOUT, limit); }

Socket acceptConnection(const Socket& listener) {
  for (;;) {
    const int c = acceptOne(fd(listener));
    if (c < 0 && errno == EINTR) continue;
    return Socket(c);
  }
}

long receiveSome(const Socket& s, char* buf, size_t len) {
  for (;;) {
    const ssize_t n = ::recv(fd(s), buf, len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kWouldBlock;
    return static_cast<long>(n);
  }
}

long sendSome(const Socket& s, const char* buf, size_t len) {
  for (;;) {
    const ssize_t n = ::send(fd(s), buf, len, kSendFlags);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kWouldBlock;
    return static_cast<long>(n);
  }
}

void shutdownBoth(const Socket& s) { ::shutdown(fd(s), SHUT_RDWR); }
void shutdownSend(const Socket& s) { ::shutdown(fd(s), SHUT_WR); }

}  // namespace platform
