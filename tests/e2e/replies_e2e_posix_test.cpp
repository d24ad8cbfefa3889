// The built orv against a service whose replies cannot be trusted: a raw
// server on a loopback port that answers every request with bytes a test
// chooses (lengths that lie, lengths that disagree, bodies without end).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

// Answers each connection by calling respond(fd) once the request's head has
// arrived, then closes it.
class RawServer {
 public:
  // Port 0 is left in the zeroed address, so bind takes any free loopback port; a failed bind or
  // listen throws before the thread starts.
  explicit RawServer(std::function<void(int fd)> respond) : respond_(std::move(respond)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) {
      throw std::runtime_error("raw server cannot listen");
    }
    // getsockname needs len set to the size of addr, and then fills addr with the port the kernel
    // chose, in network order.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts last because loop reads fd_, which must already be listening.
    thread_ = std::thread([this] { loop(); });
  }
  // loop polls for at most 50 ms before it checks stop_ again, so join returns soon after any
  // respond_ call in progress finishes. The listening socket is closed only after the thread has
  // ended.
  ~RawServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Sends until every byte is out. MSG_NOSIGNAL makes a write to a client that has hung up return
  // an error instead of raising SIGPIPE. Any failure returns quietly with the rest unsent.
  static void sendAll(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

 private:
  // Serves one connection at a time. The head is read but never inspected, and any request body is
  // left unread.
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // A timeout or a poll error leads back to the stop_ check.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string head;
      char buf[4096];
      // Reading stops at the blank line that ends the head, or when the client closes or fails, so
      // respond_ runs even on a partial head.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      // Closing right after respond_ is what ends a body that has no Content-Length, and what cuts
      // a body short of a length that lies.
      respond_(c);
      ::close(c);
    }
  }

  std::function<void(int)> respond_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The bytes are copied into the callback, so every connection gets the same reply after the
// caller's string is gone.
std::function<void(int)> reply(std::string raw) {
  return [raw](int fd) { RawServer::sendAll(fd, raw); };
}

class Replies : public ::testing::Test {
 protected:
  // Each call binds the token and the project to this server's URL, because one test can use
  // several servers. The URL is plain http, so --allow-insecure is added to every command.
  e2e::RunResult run(RawServer& server, std::vector<std::string> args) {
    box_.saveToken("tok", server.url());
    box_.bind("p1", "development", server.url());
    args.push_back("--allow-insecure");
    return box_.run(args);
  }
  e2e::Sandbox box_;
};

// The body is 45 bytes and the header announces 95. After 45 bytes the socket closes, which leaves
// the 50 bytes named in the error.
TEST_F(Replies, ABodyShorterThanItsLengthIsAReadFailureEvenWhenWhatArrivedParses) {
  // What arrives is a complete JSON document: only the length shows the cut.
  const std::string body = R"({"secrets":[{"key":"A","env":"development"}]})";
  RawServer server(reply("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(body.size() + 50) + "\r\n\r\n" + body));
  // Both commands read a JSON reply and must fail the same way. pull must then create no .env and
  // leave no temporary file behind.
  for (const auto& args : std::vector<std::vector<std::string>>{{"secrets", "list"}, {"envs"}}) {
    auto r = run(server, args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "transfer closed with 50 bytes remaining to read\n");
  }
  auto pull = run(server, {"secrets", "pull"});
  EXPECT_EQ(pull.status, 1);
  EXPECT_EQ(pull.err, "transfer closed with 50 bytes remaining to read\n");
  EXPECT_FALSE(box_.exists(".env"));
  EXPECT_EQ(box_.tempFiles(), std::vector<std::string>{});
}

TEST_F(Replies, LengthsThatDisagreeAreAFailureAndAgreeingOnesAreNot) {
  const std::string body = R"({"secrets":[]})";
  // The headers say 14 and 15, and 15 bytes follow (the body plus a space), so either length alone
  // could be met by the bytes sent.
  RawServer conflicting(reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nContent-Length: " + std::to_string(body.size() + 1) + "\r\n\r\n" + body + " "));
  auto r = run(conflicting, {"secrets", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "cannot connect to Orv API at " + conflicting.url() + "\n");

  // The same value under a name in other letter case counts as agreement.
  RawServer agreeing(reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
  auto ok = run(agreeing, {"secrets", "list"});
  EXPECT_EQ(ok.status, 0) << ok.err;
}

TEST_F(Replies, ALengthCutShortOrNamingTwoNumbersFailsEveryCommand) {
  // Each command with a reply it would take whole; then the same reply cut
  // short of its length, and the reply under a length of two numbers.
  struct Case {
    std::vector<std::string> args;
    std::string body;
  };
  const Case cases[] = {
      {{"secrets", "set", "A=1"}, R"({"key":"A"})"},
      {{"secrets", "list"}, R"({"secrets":[]})"},
      {{"secrets", "pull"}, "A=1\n"},
      {{"secrets", "push"}, R"({"created":1,"updated":0})"},
  };
  // .env already holds A=1, so a pull that wrote anything would change it, and push has a file to
  // send.
  box_.write(".env", "A=1\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    RawServer whole(reply(head + "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body));
    auto ok = run(whole, c.args);
    EXPECT_EQ(ok.status, 0) << ok.err;

    RawServer cut(reply(head + "Content-Length: " + std::to_string(c.body.size() + 7) + "\r\n\r\n" + c.body));
    auto r = run(cut, c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, "transfer closed with 7 bytes remaining to read\n");

    // A single header that lists two numbers, of which the second is the true length.
    RawServer two(reply(head + "Content-Length: 4, " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body));
    auto t = run(two, c.args);
    EXPECT_EQ(t.status, 1) << t.out;
    EXPECT_EQ(t.err, "cannot connect to Orv API at " + two.url() + "\n");
    EXPECT_EQ(box_.read(".env"), "A=1\n");  // pull left it as it was
  }
}

// Each reply has no length and runs 200 chunks of 1 MiB, so the client must stop on its own. chunk
// is declared before the servers, so it outlives the references they hold.
TEST_F(Replies, ABodyOver64MiBIsRefusedAsTooLarge) {
  // An endless export, and an error page that never ends: neither is held.
  const std::string chunk(1 << 20, 'A');
  auto endless = [&chunk](const std::string& status) {
    return [&chunk, status](int fd) {
      RawServer::sendAll(fd, "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\n\r\n");
      for (int i = 0; i < 200; ++i) RawServer::sendAll(fd, chunk);
    };
  };
  RawServer ok(endless("200 OK"));
  auto pull = run(ok, {"secrets", "pull"});
  EXPECT_EQ(pull.status, 1);
  EXPECT_EQ(pull.err, "the service's reply is too large (over 64 MiB)\n");
  EXPECT_FALSE(box_.exists(".env"));
  EXPECT_EQ(box_.tempFiles(), std::vector<std::string>{});

  RawServer failing(endless("500 Internal Server Error"));
  auto list = run(failing, {"secrets", "list"});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.err, "the service's reply is too large (over 64 MiB)\n");

  // Just under the cap is still read.
  std::string body = "A=" + std::string((size_t{64} << 20) - 3, 'x') + "\n";
  RawServer large(reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
  auto full = run(large, {"secrets", "pull"});
  EXPECT_EQ(full.status, 0) << full.err;
  EXPECT_EQ(box_.read(".env").size(), body.size());
}

}  // namespace
