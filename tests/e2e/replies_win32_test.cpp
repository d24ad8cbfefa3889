// orv.exe's HTTP client (WinHTTP) against a service whose replies cannot be
// trusted: a raw server in this test program that answers every request with
// bytes a test chooses (lengths cut short, lengths of two numbers).
#include <gtest/gtest.h>

#include "platform/wide_win32.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "support/spawn_win32.h"

namespace {

using namespace std::chrono_literals;
using wintest::program;
using wintest::Ran;

// Answers each connection with `reply` once the whole request (head and
// Content-Length body) has arrived, then ends its side and lets the client
// read the answer before it closes.
class RawServer {
 public:
  // The listener and its port are set before the thread starts, because loop uses listener_ at
  // once.
  explicit RawServer(std::string reply) : reply_(std::move(reply)) {
    auto listener = platform::listenLoopbackTCP();
    if (!listener) throw std::runtime_error(listener.error().text());
    listener_ = std::move(*listener);
    auto port = platform::localPort(listener_);
    if (!port) throw std::runtime_error(port.error().text());
    port_ = *port;
    thread_ = std::thread([this] { loop(); });
  }
  // join can wait for a serve in progress, and each of its waits can last up to 5 s.
  ~RawServer() {
    stop_ = true;
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // A wait that times out or fails, or an accept that fails, leads back to the stop_ check.
  void loop() {
    while (!stop_) {
      if (platform::waitReadable(listener_, 50ms) != platform::Ready::Yes) continue;
      platform::Socket c = platform::acceptConnection(listener_);
      if (!c.valid()) continue;
      serve(c);
    }
  }
  // want starts as npos, so reading goes on until the head's end appears. Then want becomes the
  // head plus its body. For example, with the blank line at offset 100 and "Content-Length: 11",
  // want is 100 + 4 + 11 = 115.
  void serve(const platform::Socket& c) {
    std::string request;
    char buf[4096];
    size_t want = std::string::npos;
    while (request.size() < want) {
      // After 5 s of silence, or on an error, the connection is left without an answer.
      if (platform::waitReadable(c, 5s) != platform::Ready::Yes) return;
      const long n = platform::receiveSome(c, buf, sizeof buf);
      // No data yet is not an end: wait again.
      if (n == platform::kWouldBlock) continue;
      if (n <= 0) return;
      request.append(buf, static_cast<size_t>(n));
      const size_t end = request.find("\r\n\r\n");
      if (end != std::string::npos && want == std::string::npos) {
        size_t body = 0;
        const size_t at = request.find("Content-Length: ");
        // Only this exact spelling counts, and only when it sits inside the head. stoul reads the
        // digits after the 16-character prefix.
        if (at != std::string::npos && at < end) body = std::stoul(request.substr(at + 16));
        want = end + 4 + body;
      }
    }
    // Sends the reply piece by piece, waiting for room each time.
    for (size_t off = 0; off < reply_.size();) {
      if (platform::waitWritable(c, 5s) != platform::Ready::Yes) return;
      const long n = platform::sendSome(c, reply_.data() + off, reply_.size() - off);
      if (n == platform::kWouldBlock) continue;
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
    // Ending the send side marks the end of the reply, so a body cut short of its length reaches
    // the client as an end of stream rather than a hang.
    platform::shutdownSend(c);
    // Until the client closes, so that the answer is read before the socket goes.
    while (platform::waitReadable(c, 5s) == platform::Ready::Yes) {
      // The drain stops on 0 or -1. Any other result keeps reading until the 5 s wait runs out.
      const long n = platform::receiveSome(c, buf, sizeof buf);
      if (n == 0 || n == -1) return;
    }
  }

  std::string reply_;
  platform::Socket listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class RepliesWin : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = dir_ / "profile";
    app_ = dir_ / "app";
    for (const auto& d : {profile_, profile_ + "\\.orv", app_}) ::CreateDirectoryW(platform::win::widen(d).c_str(), nullptr);
    wintest::writeFile(profile_ + "\\.orv\\token", "tok");
    wintest::writeFile(app_ + "\\.env", "A=1\n");
  }
  // Each call points both .orvfile and token-origin (the URL twice, on two lines) at this server,
  // because every case starts fresh servers on new ports.
  Ran run(const RawServer& server, std::vector<std::string> args) {
    wintest::writeFile(app_ + "\\.orvfile",
                       "project = \"p1\"\ndefaultEnv = \"development\"\napiURL = \"" + server.url() + "\"\n");
    wintest::writeFile(profile_ + "\\.orv\\token-origin", server.url() + "\n" + server.url());
    args.push_back("--allow-insecure");
    return wintest::run(program("orv"), args, wintest::environmentWith({"USERPROFILE=" + profile_}), app_);
  }

  wintest::TempDir dir_;
  std::string profile_, app_;
};

TEST_F(RepliesWin, ALengthCutShortOrNamingTwoNumbersFailsEveryCommand) {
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
  // Connection: close tells the client that the server ends the connection after this reply.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    RawServer whole(head + "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body);
    Ran ok = run(whole, c.args);
    EXPECT_EQ(ok.status, 0u) << ok.err;

    RawServer cut(head + "Content-Length: " + std::to_string(c.body.size() + 7) + "\r\n\r\n" + c.body);
    Ran r = run(cut, c.args);
    EXPECT_EQ(r.status, 1u) << r.out;
    // This build words the cut-short failure differently from the POSIX one, and names no byte
    // count.
    EXPECT_EQ(r.err, "the reply ended before its announced length\n");

    RawServer two(head + "Content-Length: 4, " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body);
    Ran t = run(two, c.args);
    EXPECT_EQ(t.status, 1u) << t.out;
    EXPECT_EQ(t.err, "cannot connect to Orv API at " + two.url() + "\n");
    // The .env that SetUp wrote must still be A=1 after every case, pull included.
    EXPECT_EQ(wintest::readFile(app_ + "\\.env"), "A=1\n");  // pull left it as it was
  }
}

}  // namespace
