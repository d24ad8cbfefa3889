// orv.exe's HTTP client (WinHTTP) following redirects, against loopback
// servers in this test program that answer as the test says and keep the
// requests they got: at most ten redirects within the request's origin, and
// none to another origin, plain http after https included (against an https service
// that scripts/test-windows starts, whose certificate the test trusts).
#include <gtest/gtest.h>

#include "platform/wide_win32.h"

#include <wincrypt.h>

#include <cstdlib>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/listener.h"
#include "support/spawn_win32.h"

namespace {

using wintest::program;
using wintest::Ran;

const std::string kPath = "/api/v1/projects/p1/secrets";

struct Seen {
  std::string query;
  std::optional<std::string> authorization;
};

// A loopback server for one path (the listing's unless told). `answer` gets
// each request and the number of requests before it.
class Server {
 public:
  using Answer = std::function<net::ServerReply(const net::ServerRequest&, size_t)>;

  explicit Server(Answer answer, const std::string& path = kPath) : state_(std::make_shared<State>()) {
    state_->answer = std::move(answer);
    auto srv = net::listenLoopback(
        path,
        [state = state_](const net::ServerRequest& req) {
          std::lock_guard<std::mutex> lock(state->mu);
          const std::string* auth = req.header("Authorization");
          const size_t before = state->seen.size();
          state->seen.push_back({req.rawQuery, auth ? std::optional<std::string>(*auth) : std::nullopt});
          return state->answer(req, before);
        },
        4096);
    if (!srv) throw std::runtime_error("cannot listen: " + srv.error().text());
    server_ = std::move(*srv);
  }
  ~Server() { server_->close(); }

  int port() const { return server_->port(); }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }
  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->seen;
  }

 private:
  struct State {
    std::mutex mu;
    Answer answer;
    std::vector<Seen> seen;
  };
  std::shared_ptr<State> state_;
  std::unique_ptr<net::LoopbackServer> server_;
};

net::ServerReply redirect(int status, const std::string& location) {
  net::ServerReply r;
  r.status = status;
  r.headers.push_back({"Location", location});
  return r;
}

net::ServerReply listing(const std::string& name) {
  net::ServerReply r;
  r.contentType = "application/json";
  r.body = R"({"secrets":[{"key":")" + name + R"(","env":"development"}]})";
  return r;
}

// A certificate in the user's trusted roots (of the test's own Wine prefix)
// while the object lives.
class TrustedCertificate {
 public:
  explicit TrustedCertificate(const std::string& derFile) {
    const std::string der = wintest::readFile(derFile);
    store_ = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store_) throw std::runtime_error("cannot open the trusted roots");
    if (!::CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                            static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &cert_)) {
      ::CertCloseStore(store_, 0);
      throw std::runtime_error("cannot trust " + derFile + ": " + platform::win::errorText(::GetLastError()));
    }
    // Written out now, for orv.exe to see.
    ::CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
  }
  ~TrustedCertificate() {
    ::CertDeleteCertificateFromStore(cert_);
    ::CertCloseStore(store_, 0);
  }
  TrustedCertificate(const TrustedCertificate&) = delete;
  TrustedCertificate& operator=(const TrustedCertificate&) = delete;

 private:
  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT cert_ = nullptr;
};

class Redirects : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = dir_ / "J\xc3\xb6rg";
    app_ = dir_ / "app";
    for (const auto& d : {profile_, profile_ + "\\.orv", app_}) ::CreateDirectoryW(platform::win::widen(d).c_str(), nullptr);
    wintest::writeFile(profile_ + "\\.orv\\token", "tok-rw");
  }

  // `secrets list` of a project whose service is at apiURL; ORV_DEBUG=1 adds
  // the transport's cause of a connection failure on a line of its own.
  Ran list(const std::string& apiURL, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"secrets", "list", "--allow-insecure"};
    args.insert(args.end(), more.begin(), more.end());
    return orv(apiURL, args);
  }
  // Any command, in the same project.
  Ran orv(const std::string& apiURL, const std::vector<std::string>& args) {
    wintest::writeFile(app_ + "\\.orvfile",
                       "project = \"p1\"\ndefaultEnv = \"development\"\napiURL = \"" + apiURL + "\"\n");
    wintest::writeFile(profile_ + "\\.orv\\token-origin", apiURL + "\n" + apiURL);  // the token's own service
    return wintest::run(program("orv"), args,
                        wintest::environmentWith({"USERPROFILE=" + profile_, "ORV_DEBUG=1", "ORV_ALLOW_INSECURE=1"}),
                        app_);
  }

  wintest::TempDir dir_;
  std::string profile_, app_;
};

TEST_F(Redirects, ARedirectToAnotherOriginEndsTheRequest) {
  Server other([](const net::ServerRequest&, size_t) { return listing("FROM_OTHER"); });
  const std::string otherOrigin = other.origin();
  // Within the origin first (a path of its own, 307), then to another port (302).
  Server own([otherOrigin](const net::ServerRequest&, size_t n) {
    return n == 0 ? redirect(307, kPath + "?env=development&hop=1")
                  : redirect(302, otherOrigin + kPath + "?env=development&hop=2");
  });

  Ran r = list(own.origin());
  EXPECT_EQ(r.status, 1u) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "cannot connect to Orv API at " + own.origin() + "\nrefused a redirect to another origin: " +
                       otherOrigin + kPath + "?env=development&hop=2\n");

  const auto ownSeen = own.seen();
  ASSERT_EQ(ownSeen.size(), 2u);
  EXPECT_EQ(ownSeen[0].query, "env=development");
  EXPECT_EQ(ownSeen[1].query, "env=development&hop=1");
  for (const auto& s : ownSeen) EXPECT_EQ(s.authorization.value_or("(none)"), "Bearer tok-rw");
  EXPECT_TRUE(other.seen().empty());
}

TEST_F(Redirects, NoCommandSendsOrTakesAnythingFromAnotherOrigin) {
  // set is sent on with 307, push with 308, what reads the secrets with 302.
  struct Case {
    std::vector<std::string> args;
    std::string path;
    int status;
  };
  const std::string secrets = "/api/v1/projects/p1/secrets";
  const Case cases[] = {
      {{"secrets", "set", "DB_PASSWORD=hunter2", "--allow-insecure"}, secrets + "/DB_PASSWORD", 307},
      {{"secrets", "push", "--allow-insecure"}, secrets + "/import", 308},
      {{"secrets", "get", "A", "--allow-insecure"}, secrets + "/export", 302},
      {{"secrets", "pull", "--allow-insecure"}, secrets + "/export", 302},
      {{"run", "--", "cmd", "/c", "echo started> started.txt"}, secrets + "/export", 302},
  };
  wintest::writeFile(app_ + "\\.env", "DB_PASSWORD=hunter2\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    Server other([](const net::ServerRequest&, size_t) { return listing("FROM_OTHER"); }, c.path);
    const std::string to = other.origin() + c.path;
    Server own([&](const net::ServerRequest&, size_t) { return redirect(c.status, to); }, c.path);
    Ran r = orv(own.origin(), c.args);
    EXPECT_EQ(r.status, 1u) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "cannot connect to Orv API at " + own.origin() + "\nrefused a redirect to another origin: " + to + "\n");
    EXPECT_EQ(own.seen().size(), 1u);
    EXPECT_TRUE(other.seen().empty());
  }
  EXPECT_EQ(wintest::readFile(app_ + "\\.env"), "DB_PASSWORD=hunter2\n");  // pull left it alone
  EXPECT_EQ(::GetFileAttributesW(platform::win::widen(app_ + "\\started.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Redirects, AddressesThatAreNoServiceAreRefusedBeforeAnyRequest) {
  Server own([](const net::ServerRequest&, size_t) { return listing("REACHED"); });
  const std::string hostPort = "127.0.0.1:" + std::to_string(own.port());
  // As on Linux: nothing to connect to is the cannot-connect failure.
  Ran empty = list("");
  EXPECT_EQ(empty.status, 1u);
  EXPECT_EQ(empty.err, "cannot connect to Orv API at \n");
  for (const std::string& address : {"http:/" + hostPort, "hTTp:" + hostPort, hostPort, "http://" + hostPort + "/?x"}) {
    Ran r = list(address);
    EXPECT_EQ(r.status, 1u) << address;
    EXPECT_EQ(r.err, "invalid API address " + address +
                         ": it must be https:// and a host (http:// with --allow-insecure), with no query or fragment\n");
  }
  EXPECT_TRUE(own.seen().empty());
}

TEST_F(Redirects, TenAreFollowedAndAnEleventhEndsTheRequest) {
  // Each answer leads one hop further until `redirects` hops, then the listing.
  struct Case {
    size_t redirects;
    bool succeeds;
  };
  for (const Case c : {Case{10, true}, Case{11, false}}) {
    SCOPED_TRACE(c.redirects);
    Server own([&c](const net::ServerRequest&, size_t n) {
      return n < c.redirects ? redirect(302, kPath + "?env=development&hop=" + std::to_string(n + 1)) : listing("LAST");
    });
    Ran r = list(own.origin());
    if (c.succeeds) {
      EXPECT_EQ(r.status, 0u) << r.err;
      EXPECT_NE(r.out.find("LAST"), std::string::npos) << r.out;
      EXPECT_EQ(own.seen().size(), 11u);
    } else {
      EXPECT_EQ(r.status, 1u);
      EXPECT_EQ(r.err, "cannot connect to Orv API at " + own.origin() + "\nstopped after 10 redirects\n");
      EXPECT_EQ(own.seen().size(), 11u);
    }
  }
}

TEST_F(Redirects, NeverFromHttpsToPlainHttp) {
  const char* api = std::getenv("ORV_E2E_TLS_API");
  const char* cert = std::getenv("ORV_E2E_TLS_CERT");
  if (!api || !*api || !cert || !*cert) GTEST_SKIP() << "ORV_E2E_TLS_API is not set (scripts/test-windows sets it)";
  TrustedCertificate trusted(cert);
  Server plain([](const net::ServerRequest&, size_t) { return listing("OVER_PLAIN_HTTP"); });

  // The certificate is checked and trusted: the service answers over TLS.
  Ran direct = list(api);
  ASSERT_EQ(direct.status, 0u) << direct.err;
  EXPECT_NE(direct.out.find("OVER_TLS"), std::string::npos) << direct.out;

  // Told to go on over plain http, orv stops and sends nothing there.
  Ran r = list(api, {"--env", "plain-" + std::to_string(plain.port())});
  EXPECT_EQ(r.status, 1u) << r.out;
  EXPECT_EQ(r.err, std::string("cannot connect to Orv API at ") + api + "\nrefused a redirect to another origin: " +
                       plain.origin() + kPath + "?env=development\n");
  EXPECT_TRUE(plain.seen().empty());
}

}  // namespace
