// Winsock for the loopback listener. Sockets are never inherited by child
// processes, never block, and the listening port is held exclusively.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "platform/socket.h"
#include "platform/wide_win32.h"

namespace platform {

namespace {

SOCKET sock(const Socket& s) { return static_cast<SOCKET>(s.native()); }

errs::Status startWinsock() {
  // The result of the single WSAStartup is kept, so a failed start is reported again on every
  // later call without being retried.
  static std::once_flag once;
  static int rc = 0;
  std::call_once(once, [] {
    WSADATA data;
    rc = ::WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (rc != 0) return errs::fail("Winsock could not be started: " + win::errorText(static_cast<DWORD>(rc)));
  return {};
}

// Non-blocking and not inheritable, as the POSIX side makes its sockets.
bool makePrivate(SOCKET s) {
  u_long nonBlocking = 1;
  return ::ioctlsocket(s, FIONBIO, &nonBlocking) == 0 &&
         ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

Ready waitFor(const Socket& s, short events, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // The deadline is fixed before the loop, so a resumed wait gets only what is left: with a
    // limit of 100 ms and an interruption after 30 ms, the next WSAPoll waits about 70 ms. When
    // exactly 0 is left, it still polls once without waiting.
    if (left.count() < 0) return Ready::TimedOut;
    WSAPOLLFD p{sock(s), events, 0};
    const int rc = ::WSAPoll(&p, 1, static_cast<INT>(left.count()));
    if (rc == SOCKET_ERROR && ::WSAGetLastError() == WSAEINTR) continue;
    if (rc == SOCKET_ERROR) return Ready::Failed;
    return rc == 0 ? Ready::TimedOut : Ready::Yes;
  }
}

}  // namespace

void Socket::reset() {
  // kInvalid is -1 as intptr_t, which is INVALID_SOCKET cast the same way, so an empty Socket
  // closes nothing.
  if (s_ != kInvalid) ::closesocket(static_cast<SOCKET>(s_));
  s_ = kInvalid;
}

errs::Result<Socket> listenLoopbackTCP() {
  // The error text is read when failure is called, so each call must come straight after the step
  // that failed.
  auto failure = [](const char* step) {
    return errs::fail(std::string("listen tcp 127.0.0.1:0: ") + step + ": " +
                      win::errorText(static_cast<DWORD>(::WSAGetLastError())));
  };
  if (auto st = startWinsock(); !st) return errs::fail("listen tcp 127.0.0.1:0: " + st.error().text());
  SOCKET raw = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (raw == INVALID_SOCKET) return failure("socket");
  Socket s(static_cast<Socket::Native>(raw));
  // No other program may bind the same port and take the callback.
  BOOL exclusive = TRUE;
  if (::setsockopt(raw, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive) != 0) {
    return failure("setsockopt");
  }
  if (!makePrivate(raw)) return failure("ioctlsocket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, and localPort reads it back after bind.
  addr.sin_port = 0;
  if (::bind(raw, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return failure("bind");
  if (::listen(raw, SOMAXCONN) != 0) return failure("listen");
  return s;
}

errs::Result<uint16_t> localPort(const Socket& s) {
  sockaddr_in addr{};
  int len = sizeof addr;
  if (::getsockname(sock(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return errs::fail("getsockname: " + win::errorText(static_cast<DWORD>(::WSAGetLastError())));
  }
  return ntohs(addr.sin_port);
}

Ready waitReadable(const Socket& s, std::chrono::milliseconds limit) { return waitFor(s, POLLRDNORM, limit); }
Ready waitWritable(const Socket& s, std::chrono::milliseconds limit) { return waitFor(s, POLLWRNORM, limit); }

Socket acceptConnection(const Socket& listener) {
  for (;;) {
    SOCKET c = ::accept(sock(listener), nullptr, nullptr);
    if (c == INVALID_SOCKET) {
      if (::WSAGetLastError() == WSAEINTR) continue;
      return Socket();
    }
    // c is owned before makePrivate runs, so a failure there still closes it when accepted goes
    // out of scope.
    Socket accepted(static_cast<Socket::Native>(c));
    if (!makePrivate(c)) return Socket();  // closes c
    return accepted;
  }
}

long receiveSome(const Socket& s, char* buf, size_t len) {
  for (;;) {
    // recv takes an int length, so a larger request is cut to 0x40000000 bytes: asking for 3 GiB
    // reads at most 1 GiB, and the rest needs another call.
    const int n = ::recv(sock(s), buf, len > 0x40000000 ? 0x40000000 : static_cast<int>(len), 0);
    if (n != SOCKET_ERROR) return n;
    const int err = ::WSAGetLastError();
    if (err == WSAEINTR) continue;
    if (err == WSAEWOULDBLOCK) return kWouldBlock;
    return -1;
  }
}

long sendSome(const Socket& s, const char* buf, size_t len) {
  for (;;) {
    const int n = ::send(sock(s), buf, len > 0x40000000 ? 0x40000000 : static_cast<int>(len), 0);
    if (n != SOCKET_ERROR) return n;
    const int err = ::WSAGetLastError();
    if (err == WSAEINTR) continue;
    if (err == WSAEWOULDBLOCK) return kWouldBlock;
    return -1;
  }
}

void shutdownBoth(const Socket& s) { ::shutdown(sock(s), SD_BOTH); }
void shutdownSend(const Socket& s) { ::shutdown(sock(s), SD_SEND); }

}  // namespace platform
