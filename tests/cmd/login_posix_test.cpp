// `orv login` in-process: the real loopback server, and a scripted browser
// that talks to it over raw sockets from its own thread, as a browser would.
// (The listener's own tests are in tests/net/.)
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "auth/token.h"
#include "cmd/commands.h"
#include "cmd/context.h"
#include "net/listener.h"
#include "support/command_fixture.h"
#include "support/raw_http.h"

namespace fs = std::filesystem;

namespace {

using support::Conn;
using support::get;
using support::hasHeader;
using support::post;
using support::Reply;
using support::roundTrip;
using support::with;

// ---- the fixture ------------------------------------------------------------------

class Login : public support::CommandTest {
 protected:
  // Wires the real loopback listener and a fake opener. The opener snapshots the output so far,
  // reads the port from the redirect address, starts the scripted browser on its own thread and
  // returns browserResult_, while the login waits for the callback.
  void SetUp() override {
    ctx_.listenLoopback = net::listenLoopback;
    ctx_.openBrowser = [this](const std::string& url) {
      opened_ = url;
      outAtOpen_ = out_.str();
      auto at = url.find("127.0.0.1:");
      int port = at == std::string::npos ? 0 : std::stoi(url.substr(at + 10));
      port_ = port;
      browser_ = std::thread([this, port] { browse_(port); });
      return browserResult_;
    };
  }
  void TearDown() override {
    // Joins a browser thread that login() did not join; a std::thread still joinable when
    // destroyed ends the process.
    if (browser_.joinable()) browser_.join();
  }

  // Runs `orv login --api-url apiURL`; the browser script has finished when it returns.
  cli::Outcome login(const std::string& apiURL = "https://api.orv.dev") {
    cli::Outcome o = run("login", {}, {{"api-url", apiURL}});
    // Joining after run returns means the script's requests and replies are complete before the
    // test inspects them.
    if (browser_.joinable()) browser_.join();
    return o;
  }

  std::string tokenFile() const { return home() + "/.orv/token"; }
  static std::string readFile(const std::string& p) { return support::TempDir::slurp(p); }

  // Does nothing by default; tests assign a script before calling login.
  std::function<void(int port)> browse_ = [](int) {};
  std::thread browser_;
  std::string opened_, outAtOpen_;
  // Left default-constructed, like the {} returned by other openers, for a browser that starts;
  // set it to a failure to simulate one that cannot.
  errs::Status browserResult_;
  int port_ = 0;
};

// ---- the callback's cases ------------------------------------------------------------

struct CallbackCase {
  const char* name;
  std::vector<std::string> requests;  // sent in order, each on its own connection
  std::vector<int> statuses;          // what each got
  const char* token;                  // stored, or nullptr for the failure
};

TEST_F(Login, CallbackCases) {
  // Query tokens are percent-decoded with '+' read as a space, and the first repeated value wins.
  // A string JSON member beats the query; member names match without case, but an exact match is
  // preferred. Origin headers must name the service's origin (case and default port ignored).
  // Subresource destinations, no-cors mode and duplicated Origin or Sec-Fetch-Dest headers get
  // 403, and the login keeps waiting.
  const CallbackCase cases[] = {
      {"query token, percent-decoded", {get("/callback?x=1&token=a%2Fb%20c+d%3D&token=second")}, {200}, "a/b c d="},
      {"JSON token", {post("/callback", R"({"token":"json-tok","other":1})")}, {200}, "json-tok"},
      {"JSON wins over the query", {post("/callback?token=from-query", R"({"token":"from-body"})")}, {200}, "from-body"},
      {"empty JSON token falls back to the query", {post("/callback?token=q", R"({"token":""})")}, {200}, "q"},
      {"member name in another case", {post("/callback", R"({"TOKEN":"upper"})")}, {200}, "upper"},
      {"exact member name first", {post("/callback", R"({"Token":"folded","token":"exact"})")}, {200}, "exact"},
      {"a number is no token", {post("/callback?token=q2", R"({"token":5})")}, {200}, "q2"},
      {"form body is not read as a form", {post("/callback?token=q3", "token=form", "application/x-www-form-urlencoded")}, {200}, "q3"},
      {"one JSON value, the rest unread", {post("/callback", R"({"token":"first"} trailing)")}, {200}, "first"},
      {"any method", {"DELETE /callback?token=del HTTP/1.1\r\nHost: x\r\n\r\n"}, {200}, "del"},
      {"other paths get 404 and login waits",
       {get("/favicon.ico?token=no"), post("/callback/extra", R"({"token":"no"})"), get("/?token=no"),
        get("/callback?token=after-404s")},
       {404, 404, 404, 200},
       "after-404s"},
      {"TRACE and extension methods too", {"TRACE /callback?token=tr HTTP/1.1\r\nHost: x\r\n\r\n"}, {200}, "tr"},
      {"PROPFIND with a body", {"PROPFIND /callback HTTP/1.1\r\nContent-Length: 13\r\n\r\n{\"token\":\"p\"}"}, {200}, "p"},
      {"GET with a JSON body", {"GET /callback HTTP/1.1\r\nContent-Length: 14\r\n\r\n{\"token\":\"gt\"}"}, {200}, "gt"},
      // Only the login may hand over a token; anything else is refused and the login waits.
      {"the service's own page posts", {with(post("/callback", R"({"token":"own"})", "text/plain"),
                                            "Origin: https://API.orv.dev:443\r\nSec-Fetch-Mode: cors\r\n")},
       {200}, "own"},
      {"a navigation from the service", {with(get("/callback?token=nav"), "Sec-Fetch-Mode: navigate\r\n")}, {200}, "nav"},
      {"a navigation of the whole page",
       {with(get("/callback?token=doc"), "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n")}, {200}, "doc"},
      {"frames, images and scripts of other pages are refused",
       {with(get("/callback?token=ATTACKER"), "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: iframe\r\n"),
        with(get("/callback?token=ATTACKER"), "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: frame\r\n"),
        with(get("/callback?token=ATTACKER"), "Sec-Fetch-Dest: image\r\n"),
        with(get("/callback?token=ATTACKER"), "Sec-Fetch-Dest: script\r\n"),
        with(get("/callback?token=ATTACKER"), "Sec-Fetch-Dest: document\r\nSec-Fetch-Dest: iframe\r\n"),
        get("/callback?token=after-frames")},
       {403, 403, 403, 403, 403, 200},
       "after-frames"},
      {"foreign pages are refused",
       {with(post("/callback", R"({"token":"ATTACKER"})", "text/plain"), "Origin: https://evil.example\r\n"),
        with(post("/callback", R"({"token":"ATTACKER"})", "text/plain"), "Origin: null\r\n"),
        with(post("/callback", R"({"token":"ATTACKER"})", "text/plain"), "Origin: http://127.0.0.1:9\r\n"),
        with(get("/callback?token=ATTACKER"), "Sec-Fetch-Mode: no-cors\r\n"),
        with(get("/callback?token=ATTACKER"), "Sec-Fetch-Mode: cors\r\nOrigin: http://api.orv.dev\r\n"),
        with(get("/callback?token=ATTACKER"), "Origin: https://api.orv.dev\r\nOrigin: https://evil.example\r\n"),
        with(post("/callback", R"({"tok":"x"})", "text/plain"), "Origin: https://evil.example\r\n"),
        get("/callback?token=after-refusals")},
       {403, 403, 403, 403, 403, 403, 403, 200},
       "after-refusals"},
      {"neither", {post("/callback?tok=x", R"({"tok":"x"})")}, {400}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing .orv keeps a token left by an earlier case from satisfying this one.
    fs::remove_all(home() + "/.orv");
    out_.str("");
    std::vector<Reply> replies;
    // replies is captured by reference and filled on the browser thread, which login() joins
    // before replies is read.
    browse_ = [&](int port) {
      for (const auto& r : c.requests) replies.push_back(roundTrip(port, r));
    };
    cli::Outcome o = login();

    // A request with no token anywhere gets 400 and ends the login with a failure, whereas 403 and
    // 404 replies leave it waiting.
    ASSERT_EQ(replies.size(), c.statuses.size());
    for (size_t i = 0; i < replies.size(); ++i) EXPECT_EQ(replies[i].status, c.statuses[i]) << i;
    const Reply& last = replies.back();
    if (c.token) {
      ASSERT_TRUE(std::holds_alternative<cli::Success>(o));
      EXPECT_EQ(last.body, "Logged in. You can close this tab.\n");
      EXPECT_TRUE(hasHeader(last, "Content-Type: text/plain; charset=utf-8")) << last.head;
      EXPECT_EQ(readFile(tokenFile()), c.token);
      // After the browser was opened, only the success line is printed.
      EXPECT_EQ(out_.str().substr(outAtOpen_.size()), "Logged in successfully.\n");
    } else {
      auto* e = std::get_if<errs::Error>(&o);
      ASSERT_TRUE(e);
      EXPECT_EQ(e->text(), "no token received in callback");
      EXPECT_EQ(last.body, "missing token\n");
      EXPECT_TRUE(hasHeader(last, "Content-Type: text/plain; charset=utf-8")) << last.head;
      EXPECT_TRUE(hasHeader(last, "X-Content-Type-Options: nosniff")) << last.head;
      EXPECT_FALSE(fs::exists(tokenFile()));
      EXPECT_EQ(out_.str(), outAtOpen_);
    }
    // The server is gone once login has its result.
    EXPECT_FALSE(Conn(port_).connected());
  }
}

TEST_F(Login, PrintsTheAddressBeforeOpeningTheBrowserAndBindsTheOrigin) {
  browse_ = [](int port) { roundTrip(port, get("/callback?token=t0k")); };
  cli::Outcome o = login("http://LocalHost:8080/");
  ASSERT_TRUE(std::holds_alternative<cli::Success>(o));

  // The typed address is joined to the callback path as given, which yields a double slash.
  const std::string url =
      "http://LocalHost:8080//api/v1/auth/cli-callback?redirect=http://127.0.0.1:" + std::to_string(port_) + "/callback";
  EXPECT_EQ(opened_, url);
  EXPECT_EQ(outAtOpen_, "Opening browser to log in...\nIf it does not open, visit:\n  " + url + "\n");
  EXPECT_EQ(out_.str(), outAtOpen_ + "Logged in successfully.\n");
  EXPECT_EQ(err_.str(), "");

  EXPECT_EQ(readFile(tokenFile()), "t0k");
  // The token file must be 0600 and its directory 0700.
  EXPECT_EQ(fs::status(tokenFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(home() + "/.orv").permissions() & fs::perms::all, fs::perms::owner_all);
  // The recorded origin is lowercased and drops the trailing slash.
  EXPECT_EQ(auth::LoadOrigin(ctx_.env), "http://localhost:8080");
}

TEST_F(Login, AnAddressThatIsNoServiceIsRefusedBeforeTheWait) {
  // The wait for a browser that can never be sent anywhere would not end.
  for (const std::string apiURL : {"https://user@api.orv.dev", "http:/127.0.0.1:8080", "api.orv.dev",
                                   "https://api.orv.dev/?x", "ftp://api.orv.dev"}) {
    bool opened = false;
    // Replaces SetUp's opener, so no browser thread starts.
    ctx_.openBrowser = [&](const std::string&) -> errs::Status {
      opened = true;
      return {};
    };
    cli::Outcome o = login(apiURL);
    auto* e = std::get_if<errs::Error>(&o);
    ASSERT_TRUE(e) << apiURL;
    EXPECT_EQ(e->text().rfind("invalid API address " + apiURL + ": ", 0), 0u) << e->text();
    EXPECT_FALSE(opened) << apiURL;
    EXPECT_FALSE(std::filesystem::exists(tokenFile())) << apiURL;
  }
}

TEST_F(Login, ANewLoginReplacesTheRecordedOrigin) {
  ASSERT_TRUE(auth::Save(ctx_.env, "old"));
  ASSERT_TRUE(auth::SaveOrigin(ctx_.env, "https://old.example:443"));
  browse_ = [](int port) { roundTrip(port, get("/callback?token=new")); };
  ASSERT_TRUE(std::holds_alternative<cli::Success>(login("https://api.orv.dev")));
  EXPECT_EQ(readFile(tokenFile()), "new");
  // Both the token and the origin are replaced, and the origin gains the explicit port 443.
  EXPECT_EQ(auth::LoadOrigin(ctx_.env), "https://api.orv.dev:443");
}

TEST_F(Login, SaveFailureIsReturnedAfterTheServerIsClosed) {
  // A plain file where the .orv directory belongs makes the save fail after the token has arrived.
  std::ofstream(home() + "/.orv") << "a file where the directory belongs";
  browse_ = [](int port) { roundTrip(port, get("/callback?token=secret-tok")); };
  cli::Outcome o = login();
  auto* e = std::get_if<errs::Error>(&o);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text().rfind("failed to save token: ", 0), 0u) << e->text();
  // The failure text must not contain the received token.
  EXPECT_EQ(e->text().find("secret-tok"), std::string::npos);
  EXPECT_EQ(out_.str(), outAtOpen_);
  EXPECT_FALSE(Conn(port_).connected());
}

TEST_F(Login, ListenerFailureIsReturned) {
  // A listener that fails at once is reported with a prefix, and the browser is never opened and
  // nothing is printed.
  ctx_.listenLoopback = [](const std::string&, net::Handler, size_t) -> errs::Result<std::unique_ptr<net::LoopbackServer>> {
    return errs::fail("listen tcp 127.0.0.1:0: address in use");
  };
  bool opened = false;
  ctx_.openBrowser = [&](const std::string&) -> errs::Status {
    opened = true;
    return {};
  };
  cli::Outcome o = login();
  auto* e = std::get_if<errs::Error>(&o);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text(), "cannot start local callback server: listen tcp 127.0.0.1:0: address in use");
  EXPECT_FALSE(opened);
  EXPECT_EQ(out_.str(), "");
}

TEST_F(Login, ABrowserThatCannotStartIsReportedAndTheLoginWaitsOn) {
  // The opener's failure goes to standard error with its cause and a hint, but the login keeps
  // listening and succeeds when the address is visited by hand.
  browserResult_ = errs::fail("xdg-open exited with status 3");
  browse_ = [](int port) { roundTrip(port, get("/callback?token=by-hand")); };
  cli::Outcome o = login();
  ASSERT_TRUE(std::holds_alternative<cli::Success>(o));
  EXPECT_EQ(err_.str(),
            "Could not open a browser (xdg-open exited with status 3). Open the address above by hand, or log in "
            "without a browser: orv login --with-token < token.txt\n");
  EXPECT_EQ(out_.str(), outAtOpen_ + "Logged in successfully.\n");
  EXPECT_EQ(readFile(tokenFile()), "by-hand");
}

TEST_F(Login, TheTokenIsNeverPrinted) {
  browse_ = [](int port) { roundTrip(port, post("/callback", R"({"token":"do-not-print-me"})")); };
  ASSERT_TRUE(std::holds_alternative<cli::Success>(login()));
  // Neither output stream may contain the token.
  EXPECT_EQ((out_.str() + err_.str()).find("do-not-print-me"), std::string::npos);
}

// ---- bad input at the callback ---------------------------------------------------------

TEST_F(Login, BadInputDoesNotStopTheLogin) {
  // Oversized bodies, junk, stalled connections and a concurrent flood come before the real
  // callback; the login must still accept the last request and finish within four seconds.
  std::vector<int> statuses;
  std::vector<std::unique_ptr<Conn>> stalled;
  browse_ = [&](int port) {
    // A body over the limit is refused without touching the login.
    statuses.push_back(roundTrip(port, post("/callback", R"({"token":")" + std::string(70 * 1024, 'x') + "\"}")).status);
    // So is a chunked one that grows past it.
    std::string chunk(32 * 1024, 'y');
    std::string chunked = "POST /callback HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Three chunks of hex 8000 (32768) bytes make 96 KiB in all, and this is also expected to get
    // 413.
    for (int i = 0; i < 3; ++i) chunked += "8000\r\n" + chunk + "\r\n";
    statuses.push_back(roundTrip(port, chunked + "0\r\n\r\n").status);
    // Junk bytes.
    static const char junk[] = "\x00\xff\x16\x03\x01 junk\r\n\r\n";
    // sizeof counts the terminating NUL, so subtracting one sends exactly the array's bytes,
    // including the leading zero byte that a C-string constructor would stop at.
    roundTrip(port, std::string(junk, sizeof junk - 1));
    // Replies to junk are not checked; the login only has to survive them.
    roundTrip(port, "GARBAGE / HTTP/9\r\n\r\n");
    // Connections that say nothing, or stop half-way.
    for (int i = 0; i < 20; ++i) {
      stalled.push_back(std::make_unique<Conn>(port));
      // The twenty connections stay open until the test ends, and the odd ones promise 100 body
      // bytes but send a few, so waiting on any of them would break the time bound.
      if (i % 2) stalled.back()->send("POST /callback?token=half HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"tok");
    }
    // A flood of requests to other paths, from several clients at once.
    std::vector<std::thread> flood;
    // Atomic because four threads count at once; the expected total is 4 × 50 = 200.
    std::atomic<int> notFound{0};
    for (int t = 0; t < 4; ++t) {
      flood.emplace_back([&, port] {
        for (int i = 0; i < 50; ++i)
          if (roundTrip(port, get("/nope?token=x")).status == 404) ++notFound;
      });
    }
    for (auto& t : flood) t.join();
    // The count is pushed among the statuses, which is why the third expected entry is 200.
    statuses.push_back(notFound.load());
    statuses.push_back(roundTrip(port, get("/callback?token=good")).status);
  };
  // The timing covers the whole login, including the server's closing while stalled connections
  // are still open.
  auto start = std::chrono::steady_clock::now();
  cli::Outcome o = login();
  auto took = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(statuses, (std::vector<int>{413, 413, 200, 200}));
  ASSERT_TRUE(std::holds_alternative<cli::Success>(o)) << std::get<errs::Error>(o).text();
  EXPECT_EQ(readFile(tokenFile()), "good");
  // Neither the stalled connections nor the server's closing held the login up.
  EXPECT_LT(took, std::chrono::seconds(4));
}

}  // namespace
