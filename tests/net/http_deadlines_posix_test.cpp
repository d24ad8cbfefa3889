// The real HTTP client's deadlines, against loopback listeners that never
// answer, answer slowly, or are not there.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net/http.h"

namespace {

using namespace std::chrono_literals;

// A listener on a free loopback port; it never accepts, so a connection is
// made and the request sent, but no answer comes. close() frees the port.
class SilentListener {
 public:
  // The socket binds to port 0 on the loopback address, so the kernel picks a free port, and
  // getsockname reads that port back into the same struct. Any failed step throws, so a test never
  // runs against a half-made listener.
  SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { close(); }
  // Setting fd_ to -1 lets close be called again, so the destructor after an explicit close does
  // not close the descriptor a second time.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  int fd_;
  int port_ = 0;
};

struct Outcome {
  tl::expected<net::Response, net::TransportError> result;
  std::chrono::milliseconds took;
};

// Each call makes a fresh transport and throws if that fails. Only perform is timed, and on the
// steady clock, so changes to the wall clock cannot skew the measured time.
Outcome fetch(const std::string& url, std::optional<net::Deadlines> deadlines) {
  auto transport = net::newHttpTransport();
  if (!transport) throw std::runtime_error(transport.error().text());
  net::Request req;
  req.method = "GET";
  req.url = url;
  req.deadlines = deadlines;
  const auto t0 = std::chrono::steady_clock::now();
  auto result = (*transport)->perform(req);
  return {std::move(result),
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)};
}

TEST(HttpDeadlines, NoAnswerEndsTheRequestAtTheFirstByteDeadline) {
  SilentListener silent;
  // The middle value, 500, is far below the other two, so the request must end near it. The window
  // of 450 to 1500 ms allows for timer slack.
  auto o = fetch(silent.url(), net::Deadlines{2000, 500, 10000});
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.result.error().kind, net::TransportError::Kind::Connect);
  EXPECT_EQ(o.result.error().brief, "no answer within 500 ms");
  EXPECT_GE(o.took, 450ms);
  EXPECT_LT(o.took, 1500ms);
}

TEST(HttpDeadlines, TheWholeExchangeHasItsDeadlineToo) {
  SilentListener silent;
  // Here the last value, 700, is the smallest, so the request must end before 1700 ms, long before
  // the 5000 ms middle value would.
  auto o = fetch(silent.url(), net::Deadlines{2000, 5000, 700});
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.result.error().kind, net::TransportError::Kind::Connect);
  EXPECT_LT(o.took, 1700ms);
}

TEST(HttpDeadlines, ARefusedConnectionSaysSo) {
  SilentListener gone;
  const std::string url = gone.url();
  // The URL is taken while the listener is open and the listener is then closed, so connecting to
  // that port is refused. The loop expects the same brief with no deadlines and with them.
  gone.close();
  for (auto deadlines : {std::optional<net::Deadlines>{}, std::optional<net::Deadlines>{net::Deadlines{2000, 2000, 10000}}}) {
    auto o = fetch(url, deadlines);
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error().brief, "connection refused");
  }
}

}  // namespace
