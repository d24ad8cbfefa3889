// The login's loopback listener over real sockets: closing, crowding, where it
// listens, and the order of answer and hand-over. (Its reading of requests is
// tested over bytes in memory in listener_test.cpp.)
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/listener.h"
#include "support/raw_http.h"

namespace {

using support::Conn;
using support::get;
using support::roundTrip;

TEST(LoopbackServer, CloseEndsOpenConnectionsAtOnce) {
  auto srv = net::listenLoopback("/cb", [](const net::ServerRequest&) { return net::ServerReply{}; }, 1024);
  ASSERT_TRUE(srv) << srv.error().text();
  int port = (*srv)->port();
  ASSERT_GT(port, 0);

  Conn idle(port);  // says nothing
  Conn partial(port);
  partial.send("GET /cb HTTP/1.1\r\nHost: x\r\n");  // headers never finished
  ASSERT_EQ(roundTrip(port, get("/cb")).status, 200);

  auto start = std::chrono::steady_clock::now();
  (*srv)->close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(idle.readAll(), "");  // closed, not left hanging
  EXPECT_FALSE(Conn(port).connected());
  (*srv)->close();  // a second close is harmless
}

TEST(LoopbackServer, AFullHouseOfSilentConnectionsOnlyDelaysTheNextRequest) {
  auto srv = net::listenLoopback("/cb", [](const net::ServerRequest&) { return net::ServerReply{}; }, 1024);
  ASSERT_TRUE(srv);
  const int port = (*srv)->port();
  // More silent clients than connections served at once: the rest wait in
  // the backlog until the idle limit frees their places.
  std::vector<std::unique_ptr<Conn>> silent;
  for (size_t i = 0; i < net::kMaxConnections + 6; ++i) silent.push_back(std::make_unique<Conn>(port));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(roundTrip(port, get("/cb")).status, 200);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, net::kIdleLimit - std::chrono::seconds(1));
  EXPECT_LT(took, net::kIdleLimit * 3);
}

TEST(LoopbackServer, ListensOnTheIPv4LoopbackOnly) {
  auto srv = net::listenLoopback("/cb", [](const net::ServerRequest&) { return net::ServerReply{}; }, 1024);
  ASSERT_TRUE(srv);
  // Find the listening socket of our port among the process's sockets.
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  char want[16];
  std::snprintf(want, sizeof(want), ":%04X", (*srv)->port());
  bool found = false;
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string sl, local, remote, state;
    fields >> sl >> local >> remote >> state;
    if (state == "0A" && local.size() > 8 && local.substr(8) == want) {
      EXPECT_EQ(local.substr(0, 8), "0100007F");  // 127.0.0.1
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST(LoopbackServer, TheAnswerIsOnItsWayBeforeTheHandlerResultIsHandedOver) {
  // A waiter that closes the server the moment it hears of the result must
  // not cut off the answer.
  std::mutex mu;
  std::condition_variable cv;
  bool handed = false;
  auto srv = net::listenLoopback(
      "/cb",
      [&](const net::ServerRequest&) {
        net::ServerReply r;
        r.body = std::string(200 * 1024, 'a');  // larger than a socket buffer's first gulp
        r.afterSent = [&] {
          std::lock_guard<std::mutex> lock(mu);
          handed = true;
          cv.notify_all();
        };
        return r;
      },
      1024);
  ASSERT_TRUE(srv);
  int port = (*srv)->port();
  std::string body;
  std::thread browser([&] { body = roundTrip(port, get("/cb")).body; });
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return handed; });
  }
  (*srv)->close();
  browser.join();
  EXPECT_EQ(body.size(), 200u * 1024);
}

}  // namespace
