// BSD sockets for the loopback listener.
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
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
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
    const int c = ::accept4(fd(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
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
    const ssize_t n = ::send(fd(s), buf, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kWouldBlock;
    return static_cast<long>(n);
  }
}

void shutdownBoth(const Socket& s) { ::shutdown(fd(s), SHUT_RDWR); }
void shutdownSend(const Socket& s) { ::shutdown(fd(s), SHUT_WR); }

}  // namespace platform
