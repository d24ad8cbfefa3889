// Where the built orv sends a request, against loopback servers in this test
// program that answer as a test says and keep what they got: addresses that
// are no service's are refused before anything is sent, a redirect to another
// origin ends the command, and a name that is a dot segment stays a name.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "e2e/harness.h"

namespace {

struct Got {
  std::string method, target, authorization, body;
};

// An HTTP server on a loopback port; every request, whatever its method and
// path, is kept and answered by `answer`.
class Server {
 public:
  using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit Server(Answer answer) : answer_(std::move(answer)) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        got_.push_back({req.method, req.target, req.get_header_value("Authorization"), req.body});
      }
      answer_(req, res);
    };
    const char* any = R"(/.*)";
    server_.Get(any, handle);
    server_.Put(any, handle);
    server_.Post(any, handle);
    server_.Delete(any, handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::vector<Got> got() const {
    std::lock_guard<std::mutex> lock(mu_);
    return got_;
  }

 private:
  Answer answer_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<Got> got_;
};

// What a service would answer to each of orv's requests.
void serve(const httplib::Request& req, httplib::Response& res, const std::string& name) {
  const std::string path = req.path;
  if (path.find("/secrets/export") != std::string::npos) {
    if (req.get_param_value("format") == "json") {
      res.set_content(R"({")" + name + R"(":"1"})", "application/json");
    } else {
      res.set_content(name + "=1\n", "text/plain");
    }
  } else if (path.find("/secrets/import") != std::string::npos) {
    res.set_content(R"({"created":1,"updated":0})", "application/json");
  } else if (req.method == "PUT" || req.method == "DELETE") {
    res.status = 204;
  } else if (path.size() >= 8 && path.compare(path.size() - 8, 8, "/secrets") == 0) {
    res.set_content(R"({"secrets":[{"key":")" + name + R"(","env":"development"}]})", "application/json");
  } else if (path.size() >= 5 && path.compare(path.size() - 5, 5, "/envs") == 0) {
    res.set_content(R"({"envs":[{"name":"development","secretCount":1}]})", "application/json");
  } else {
    res.set_content(R"({"projects":[{"id":"p1","slug":"shop"}]})", "application/json");
  }
}

// A home whose token was issued by the service at url.
void loggedInTo(e2e::Sandbox& box, const std::string& url) { box.saveToken("tok", url); }

TEST(AddressesE2E, WhatIsNoServiceAddressIsRefusedBeforeAnyRequest) {
  Server service([](const httplib::Request& req, httplib::Response& res) { serve(req, res, "A"); });
  const std::string hostPort = "127.0.0.1:" + std::to_string(service.port());
  e2e::Sandbox box;
  box.timeoutMs = 10000;  // a login that waits is a failure, not a hang
  const std::string tail =
      ": it must be https:// and a host (http:// with --allow-insecure), with no query or fragment\n";
  // Spellings that libcurl would take as plain http (or guess a scheme for).
  for (const std::string& address : {"http:/" + hostPort, "hTTp:/" + hostPort, "HTTPS:/" + hostPort,
                                     "http:" + hostPort, hostPort, "//" + hostPort, "http://" + hostPort + "/?x=1",
                                     "http://" + hostPort + "#f", "http:\\\\" + hostPort, "ftp://" + hostPort}) {
    SCOPED_TRACE(address);
    box.saveBareToken("tok");  // with no record of its origin
    box.bind("p1", "development", address);
    for (const bool insecure : {false, true}) {
      // Plain http without permission is refused as that, whatever follows.
      const std::string want = !insecure && address.rfind("http://", 0) == 0
                                   ? "insecure base URL rejected (use --allow-insecure to override): " + address + "\n"
                                   : "invalid API address " + address + tail;
      const std::vector<std::string> allow = insecure ? std::vector<std::string>{"--allow-insecure"}
                                                      : std::vector<std::string>{};
      for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
               {"secrets", "list"}, {"secrets", "set", "B=2"}, {"envs"}, {"init", "--api-url", address},
               {"logout", "--api-url", address}}) {
        args.insert(args.end(), allow.begin(), allow.end());
        auto r = box.run(args);
        EXPECT_EQ(r.status, 1) << args[0] << " " << args[1];
        // logout reports a failed revocation as a warning and goes on.
        if (args[0] == "logout") {
          EXPECT_NE(r.err.find(want.substr(0, want.size() - 1)), std::string::npos) << r.err;
        } else {
          EXPECT_EQ(r.err, want) << args[0] << " " << args[1];
        }
      }
      auto run = box.run({"run", "--", "touch", "started"}, {insecure ? "ORV_ALLOW_INSECURE=1" : "ORV_ALLOW_INSECURE"});
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, want);
      EXPECT_FALSE(box.exists("started"));
    }
    // login, which would otherwise wait for ever.
    auto login = box.run({"login", "--api-url", address});
    EXPECT_EQ(login.status, 1);
    EXPECT_EQ(login.err.rfind("Error: invalid API address " + address + ": ", 0), 0u) << login.err;
    EXPECT_EQ(login.out, "");
  }
  EXPECT_EQ(service.got().size(), 0u) << service.got()[0].method << " " << service.got()[0].target;

  // Plain http with permission reaches the service; the scheme's letter case is free.
  for (const std::string scheme : {"http", "hTTp"}) {
    loggedInTo(box, scheme + "://" + hostPort);
    box.bind("p1", "development", scheme + "://" + hostPort);
    auto r = box.run({"secrets", "list", "--allow-insecure"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto refused = box.run({"secrets", "list"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "insecure base URL rejected (use --allow-insecure to override): " + scheme + "://" +
                               hostPort + "\n");
  }
  EXPECT_EQ(service.got().size(), 2u);

  // No address at all: the failure a request to nowhere gives.
  auto empty = box.run({"init", "--api-url", ""});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "cannot connect to Orv API at \n");
}

TEST(AddressesE2E, ARedirectToAnotherOriginEndsTheCommand) {
  Server other([](const httplib::Request& req, httplib::Response& res) { serve(req, res, "FROM_OTHER"); });
  const std::string elsewhere = other.url();
  // Every request is sent on: 307 for set, 308 for push, 302 for the rest.
  Server own([elsewhere](const httplib::Request& req, httplib::Response& res) {
    const int status = req.method == "PUT" ? 307 : req.method == "POST" ? 308 : 302;
    res.set_redirect(elsewhere + req.target, status);
  });
  e2e::Sandbox box;
  loggedInTo(box, own.url());
  box.bind("p1", "development", own.url());
  box.write(".env", "DB_PASSWORD=hunter2\n");
  const std::string cannot = "cannot connect to Orv API at " + own.url() + "\n";
  for (const auto& args : std::vector<std::vector<std::string>>{{"secrets", "set", "DB_PASSWORD=hunter2"},
                                                                 {"secrets", "push"},
                                                                 {"secrets", "get", "FROM_OTHER"},
                                                                 {"secrets", "list"}}) {
    std::vector<std::string> withFlag = args;
    withFlag.push_back("--allow-insecure");
    auto r = box.run(withFlag);
    EXPECT_EQ(r.status, 1) << args[1] << ": " << r.out;
    EXPECT_EQ(r.err, cannot) << args[1];
    EXPECT_EQ(r.out, "") << args[1];
  }
  box.write(".env", "KEEP=1\n");
  auto pull = box.run({"secrets", "pull", "--allow-insecure"});
  EXPECT_EQ(pull.status, 1);
  EXPECT_EQ(pull.err, cannot);
  EXPECT_EQ(box.read(".env"), "KEEP=1\n");
  auto run = box.run({"run", "--", "touch", "started"}, {"ORV_ALLOW_INSECURE=1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, cannot);
  EXPECT_FALSE(box.exists("started"));
  EXPECT_EQ(other.got().size(), 0u) << other.got()[0].method << " " << other.got()[0].body;
  EXPECT_EQ(own.got().size(), 6u);

  // ORV_DEBUG says where the redirect pointed.
  auto debug = box.run({"secrets", "list", "--allow-insecure"}, {"ORV_DEBUG=1"});
  EXPECT_EQ(debug.err, "cannot connect to Orv API at " + own.url() + "\nrefused a redirect to another origin: " +
                           elsewhere + "/api/v1/projects/p1/secrets?env=development\n");
}

TEST(AddressesE2E, RedirectsWithinTheOriginAreFollowedTenTimes) {
  // Each request is sent one hop further (with its method, body and token)
  // until `hops` redirects, then answered.
  std::atomic<int> hops{0};
  std::atomic<int> seen{0};
  Server own([&](const httplib::Request& req, httplib::Response& res) {
    const int n = seen++;
    if (n < hops) {
      std::string to = req.target;
      if (const size_t at = to.find("hop="); at != std::string::npos) to.resize(at - 1);
      to += (to.find('?') == std::string::npos ? "?hop=" : "&hop=") + std::to_string(n + 1);
      res.set_redirect(to, req.method == "GET" ? 302 : 307);
      return;
    }
    serve(req, res, "A");
  });
  e2e::Sandbox box;
  loggedInTo(box, own.url());
  box.bind("p1", "development", own.url());
  for (const int n : {10, 11}) {
    SCOPED_TRACE(n);
    for (const auto& args : std::vector<std::vector<std::string>>{{"secrets", "set", "B=2", "--allow-insecure"},
                                                                   {"secrets", "pull", "--allow-insecure"}}) {
      hops = n;
      seen = 0;
      const size_t before = own.got().size();
      auto r = box.run(args);
      const auto got = own.got();
      ASSERT_EQ(got.size(), before + 11) << args[1];
      if (n == 10) {
        EXPECT_EQ(r.status, 0) << args[1] << ": " << r.err;
        for (size_t i = before; i < got.size(); ++i) {
          EXPECT_EQ(got[i].authorization, "Bearer tok") << got[i].target;
          if (args[1] == "set") {
            EXPECT_EQ(got[i].method, "PUT");
            EXPECT_EQ(got[i].body, R"({"env":"development","value":"2"})");
          }
        }
      } else {
        EXPECT_EQ(r.status, 1) << args[1];
        EXPECT_EQ(r.err, "cannot connect to Orv API at " + own.url() + "\n");
      }
    }
  }
}

TEST(AddressesE2E, ADotSegmentIsSentAsAName) {
  Server service([](const httplib::Request& req, httplib::Response& res) { serve(req, res, "A"); });
  e2e::Sandbox box;
  loggedInTo(box, service.url());
  for (const std::string project : {".", ".."}) {
    box.bind(project, "development", service.url());
    auto r = box.run({"secrets", "list", "--allow-insecure"});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  const auto got = service.got();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].target, "/api/v1/projects/%2E/secrets?env=development");
  EXPECT_EQ(got[1].target, "/api/v1/projects/%2E%2E/secrets?env=development");
}

}  // namespace
