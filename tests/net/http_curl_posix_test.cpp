// The real HTTP client against in-process servers on 127.0.0.1.
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "api/client.h"
#include "net/http.h"

namespace {

// A server on a loopback port that serves until the fixture ends.
class LocalServer {
 public:
  // Binds to a loopback port that the OS chooses before the listener thread starts, then waits
  // until the server runs, so requests made right after construction find it up.
  LocalServer() {
    server_.set_keep_alive_timeout(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop ends listen_after_bind on the server thread, so the join can return.
  ~LocalServer() {
    server_.stop();
    thread_.join();
  }
  httplib::Server& operator*() { return server_; }
  httplib::Server* operator->() { return &server_; }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Handlers run on the server's threads, so the mutex guards the copied requests.
struct Seen {
  std::mutex mu;
  std::vector<httplib::Request> requests;
  void add(const httplib::Request& r) {
    std::lock_guard<std::mutex> lock(mu);
    requests.push_back(r);
  }
};

// Gives the client a new real HTTP transport each time it asks for one.
api::TransportFactory curlFactory() {
  return []() -> errs::Result<std::unique_ptr<net::Transport>> { return net::newHttpTransport(); };
}

// Throws on failure, so each test can build a client in one line.
api::Client newClient(const std::string& base, const std::string& token) {
  auto c = api::Client::New(base, token, true, curlFactory());
  if (!c) throw std::runtime_error(c.error().text());
  return std::move(*c);
}

TEST(CurlTransport, SendsTheRequestAsFormed) {
  LocalServer server;
  Seen seen;
  server->Put(R"(/pre/api/v1/projects/.+/secrets/.+)", [&](const httplib::Request& req, httplib::Response& res) {
    seen.add(req);
    res.status = 204;
  });
  // The base carries the path prefix /pre/; request paths are joined under it with a single slash.
  auto client = newClient(server.url() + "/pre/", "tok");
  const std::string value(5000, 'v');  // large enough that some clients would wait for "100 Continue"
  auto set = client.SetSecret("p/1", "dev", "API_KEY", value + "<");
  ASSERT_TRUE(set) << set.error().text();
  ASSERT_EQ(seen.requests.size(), 1u);
  const auto& r = seen.requests[0];
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.target, "/pre/api/v1/projects/p%2F1/secrets/API_KEY");
  EXPECT_EQ(r.get_header_value("Authorization"), "Bearer tok");
  EXPECT_EQ(r.get_header_value("Content-Type"), "application/json");
  const std::string body = R"({"env":"dev","value":")" + value + R"(\u003c"})";
  // The body is sent with Content-Length, not chunked, and with no Expect header, even at more
  // than 5000 bytes.
  EXPECT_EQ(r.get_header_value("Content-Length"), std::to_string(body.size()));
  EXPECT_FALSE(r.has_header("Transfer-Encoding"));
  EXPECT_FALSE(r.has_header("Expect"));
  EXPECT_EQ(r.body, body);
}

TEST(CurlTransport, ARedirectToAnotherOriginIsAFailureAndOneWithinItIsFollowed) {
  // origin redirects its project list to target, which is another origin; its envs redirect stays
  // within origin.
  LocalServer target, origin;
  Seen seen;
  target->Get("/api/v1/projects", [&](const httplib::Request& req, httplib::Response& res) {
    seen.add(req);
    res.set_content(R"({"projects":[{"id":"p1","slug":"moved"}]})", "application/json");
  });
  origin->Get("/api/v1/projects", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(target.url() + "/api/v1/projects", 302);
  });
  // A redirect on the same origin is followed, token and all.
  origin->Get("/api/v1/projects/p1/envs", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/moved/envs", 307);
  });
  origin->Get("/moved/envs", [&](const httplib::Request& req, httplib::Response& res) {
    seen.add(req);
    res.set_content(R"({"envs":[{"name":"dev","secretCount":2}]})", "application/json");
  });

  auto client = newClient(origin.url(), "secret-token");
  auto projects = client.ListProjects();
  ASSERT_FALSE(projects);
  // The error text names only the base address; the refused redirect target appears in the
  // attached ConnectFailure cause.
  EXPECT_EQ(projects.error().text(), "cannot connect to Orv API at " + origin.url());
  const auto* why = projects.error().as<api::ConnectFailure>();
  ASSERT_NE(why, nullptr);
  EXPECT_EQ(why->cause, "refused a redirect to another origin: " + target.url() + "/api/v1/projects");
  auto envs = client.ListEnvs("p1");
  ASSERT_TRUE(envs) << envs.error().text();
  // Only the same-origin /moved/envs request was recorded, and it carried the bearer token.
  // target's handler never ran.
  ASSERT_EQ(seen.requests.size(), 1u);  // nothing reached the other origin
  EXPECT_EQ(seen.requests[0].target, "/moved/envs");
  EXPECT_EQ(seen.requests[0].get_header_value("Authorization"), "Bearer secret-token");
}

TEST(CurlTransport, HeaderWithLineEndIsRefusedBeforeSending) {
  LocalServer server;
  std::atomic<int> hits{0};
  server->Get("/api/v1/projects", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("{}", "application/json");
  });
  // The token embeds CR LF and an extra header line. The client refuses it before sending and
  // reports a connect failure.
  auto client = newClient(server.url(), "tok\r\nX-Injected: 1");
  auto res = client.ListProjects();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text(), "cannot connect to Orv API at " + server.url());

  // The transport refuses such a header by itself too.
  auto transport = net::newHttpTransport();
  ASSERT_TRUE(transport && *transport);
  // Fields are method, URL, headers and no body.
  net::Request req{"GET", server.url() + "/api/v1/projects", {{"Authorization", "Bearer a\nb"}}, std::nullopt};
  auto direct = (*transport)->perform(req);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().kind, net::TransportError::Kind::Connect);
  // Neither the client nor the direct transport call reached the server.
  EXPECT_EQ(hits.load(), 0);
}

TEST(CurlTransport, ConnectionClosedMidBodyIsAReadFailure) {
  LocalServer server;
  server->Get("/api/v1/projects/p/secrets/export", [&](const httplib::Request&, httplib::Response& res) {
    // The provider announces 100 bytes, writes 4 and then returns false, so the reply ends 96
    // bytes short. That comes back as a plain failure, not an APIError.
    res.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("A=1\n", 4);
      return false;  // give up: the connection closes with the body short
    });
  });
  auto client = newClient(server.url(), "tok");
  auto res = client.ExportSecrets("p", "dev", "dotenv");
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text(), "transfer closed with 96 bytes remaining to read");
  EXPECT_EQ(res.error().as<api::APIError>(), nullptr);
}

TEST(CurlTransport, UnreachableOrUnusableAddressesCannotConnect) {
  // A bound socket that never listens: connections to it are refused.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  // The trailing slash given in the base is not part of the address in the error text.
  auto client = newClient(refused + "/", "tok");
  auto res = client.ListProjects();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text(), "cannot connect to Orv API at " + refused);
  // The HTTP client's own account rides along for diagnostics.
  const auto* why = res.error().as<api::ConnectFailure>();
  ASSERT_NE(why, nullptr);
  EXPECT_FALSE(why->cause.empty());

  // Addresses that no client would make: the transport refuses them by itself.
  auto transport = net::newHttpTransport();
  ASSERT_TRUE(transport && *transport);
  // A bare path, no scheme, unsupported schemes and a single-slash scheme must all fail. None of
  // them may be a BodyRead failure, since nothing was received.
  for (const std::string url : {"/api/v1/projects", "127.0.0.1:1/api/v1/projects", "ftp://127.0.0.1/api/v1/projects",
                                "gopher://127.0.0.1/api/v1/projects", "http:/127.0.0.1:1/api/v1/projects"}) {
    auto direct = (*transport)->perform(net::Request{"GET", url, {}, std::nullopt});
    ASSERT_FALSE(direct) << url;
    EXPECT_NE(direct.error().kind, net::TransportError::Kind::BodyRead) << url;
  }
  close(fd);
}

}  // namespace

namespace {

TEST(CurlTransport, AddressThatDoesNotParseGivesTheParserFailure) {
  auto transport = net::newHttpTransport();
  ASSERT_TRUE(transport && *transport);
  // An unclosed IPv6 bracket gives InvalidURL, with a message that starts with parse "<url>": .
  auto res = (*transport)->perform(net::Request{"GET", "http://[::1/api/v1/projects", {}, std::nullopt});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, net::TransportError::Kind::InvalidURL);
  EXPECT_EQ(res.error().message.rfind("parse \"http://[::1/api/v1/projects\": ", 0), 0u) << res.error().message;
}

}  // namespace
