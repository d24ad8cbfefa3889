// orv.exe's cache of the last secrets under Wine, against a loopback service
// in this test program that answers the JSON export as the test says: as
// usual, with a status, not at all, or not any more (closed).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/listener.h"
#include "platform/files.h"
#include "support/spawn_win32.h"

namespace {

using wintest::program;
using wintest::Ran;

// A mode value that makes the handler stall. Positive modes are the status to answer with, and 0
// means answer as usual.
constexpr int kHang = -1;

class FallbackWin : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler copies the shared_ptr, so the atomic stays alive while the server's thread uses
    // it.
    auto srv = net::listenLoopback(
        "/api/v1/projects/p1/secrets/export",
        [mode = mode_](const net::ServerRequest&) {
          net::ServerReply r;
          r.contentType = "application/json";
          // m is read once, so a handler that stalled still answers with the normal body, because
          // kHang is not above 0.
          const int m = mode->load();
          if (m == kHang) {
            // The stall lasts up to 100 × 50 ms, about 5 s, and ends early once the mode changes.
            for (int i = 0; i < 100 && mode->load() == kHang; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          if (m > 0) {
            r.status = m;
            r.body = R"({"error":"fault","message":"told to fail"})";
          } else {
            r.body = R"({"API_KEY":"k-1","OTHER":"o"})";
          }
          return r;
        },
        4096);
    // Setup errors throw, which fails the test with the listener's message.
    if (!srv) throw std::runtime_error("cannot listen: " + srv.error().text());
    server_ = std::move(*srv);
    profile_ = dir_ / "J\xc3\xb6rg";
    local_ = dir_ / "Local";
    app_ = dir_ / "app";
    // profile_ comes before its .orv child in the list, so the parent is created first. Failures
    // here are not checked.
    for (const auto& d : {profile_, profile_ + "\\.orv", local_, app_}) {
      ::CreateDirectoryW(platform::win::widen(d).c_str(), nullptr);
    }
    wintest::writeFile(profile_ + "\\.orv\\token", "tok-w");
    // The file holds the URL on two lines, the same form as the POSIX harness's saveToken.
    wintest::writeFile(profile_ + "\\.orv\\token-origin", url() + "\n" + url());
    wintest::writeFile(app_ + "\\.orvfile", "project = \"p1\"\ndefaultEnv = \"development\"\napiURL = \"" + url() +
                                                 "\"\n");
  }
  void TearDown() override {
    // Resetting the mode first lets a stalled handler finish before the server closes.
    mode_->store(0);
    if (server_) server_->close();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
  // USERPROFILE and LOCALAPPDATA point at the temporary directories, so the token and the cache
  // stay inside dir_.
  Ran get(std::vector<std::string> env) {
    env.push_back("USERPROFILE=" + profile_);
    env.push_back("LOCALAPPDATA=" + local_);
    return wintest::run(program("orv"), {"secrets", "get", "API_KEY", "--allow-insecure"},
                        wintest::environmentWith(env), app_, 60000);
  }
  size_t copies() const {
    auto names = platform::listDir(local_ + "\\orv\\cache");
    // A missing cache directory counts as zero copies; otherwise every entry counts.
    return names ? names->size() : 0;
  }

  wintest::TempDir dir_;
  std::shared_ptr<std::atomic<int>> mode_ = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<net::LoopbackServer> server_;
  std::string profile_, local_, app_;
};

TEST_F(FallbackWin, KeepsACopyAndUsesItWhenTheServiceFailsOrIsGone) {
  Ran first = get({"ORV_FALLBACK=1h"});
  ASSERT_EQ(first.status, 0u) << first.err;
  EXPECT_EQ(first.out, "k-1\n");
  EXPECT_EQ(copies(), 1u);
  // The only entry is read and searched for the plain key name and value.
  const std::string bytes = wintest::readFile(local_ + "\\orv\\cache\\" + platform::listDir(local_ + "\\orv\\cache")->at(0));
  EXPECT_EQ(bytes.find("k-1"), std::string::npos);
  EXPECT_EQ(bytes.find("API_KEY"), std::string::npos);

  for (int status : {503, 429}) {
    mode_->store(status);
    Ran r = get({"ORV_FALLBACK=1h"});
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(r.out, "k-1\n");
    EXPECT_NE(r.err.find(status == 503 ? "orv: service unavailable (status 503); using secrets fetched "
                                       : "orv: service busy (status 429); using secrets fetched "),
              std::string::npos)
        << r.err;
  }

  // With the listener closed, only the start of the cause is checked.
  server_->close();
  Ran gone = get({"ORV_FALLBACK=1h"});
  EXPECT_EQ(gone.status, 0u) << gone.err;
  EXPECT_EQ(gone.out, "k-1\n");
  EXPECT_NE(gone.err.find("orv: service unreachable ("), std::string::npos) << gone.err;

  Ran offline = get({"ORV_OFFLINE=1"});
  EXPECT_EQ(offline.status, 0u) << offline.err;
  EXPECT_NE(offline.err.find("orv: ORV_OFFLINE is set; using secrets fetched "), std::string::npos) << offline.err;
}

TEST_F(FallbackWin, AHangingServiceIsGivenUpWithinTheDeadlines) {
  // The first get keeps the copy the stalled request falls back to.
  ASSERT_EQ(get({"ORV_FALLBACK=1h"}).status, 0u);
  mode_->store(kHang);
  const auto t0 = std::chrono::steady_clock::now();
  Ran hung = get({"ORV_FALLBACK=1h"});
  const auto took = std::chrono::steady_clock::now() - t0;
  // Resetting right away lets the stalled handler finish.
  mode_->store(0);
  EXPECT_EQ(hung.status, 0u) << hung.err;
  EXPECT_EQ(hung.out, "k-1\n");
  EXPECT_NE(hung.err.find("orv: service unreachable (no answer within 2 s); using secrets fetched "), std::string::npos)
      << hung.err;
  // orv's 2 s deadline must end the run well before the handler's roughly 5 s stall would.
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(FallbackWin, RefusalsDeleteCopiesAndWithoutACopyTheFailureStands) {
  Ran none = get({"ORV_OFFLINE=1"});
  EXPECT_EQ(none.status, 1u);
  EXPECT_EQ(none.err, "ORV_OFFLINE is set, and no cached copy can be used: none was kept for this environment\n");

  // The export holds a single environment, so a 401 or a 404 each leave no copy.
  for (int status : {401, 404}) {
    mode_->store(0);
    ASSERT_EQ(get({"ORV_FALLBACK=1h"}).status, 0u);
    EXPECT_EQ(copies(), 1u);
    mode_->store(status);
    Ran r = get({"ORV_FALLBACK=1h"});
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(r.err, status == 401 ? "not authenticated. Run orv login\n" : "API error: told to fail\n");
    EXPECT_EQ(copies(), 0u);
  }

  mode_->store(0);
  // A copy kept under 1s becomes too old after the 1.1 s sleep.
  ASSERT_EQ(get({"ORV_FALLBACK=1s"}).status, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  mode_->store(503);
  Ran old = get({"ORV_FALLBACK=1s"});
  EXPECT_EQ(old.status, 1u);
  EXPECT_NE(old.err.find("API error: told to fail\norv: no cached copy used: the copy is too old (fetched "),
            std::string::npos)
      << old.err;

  // Logout runs with the same USERPROFILE and LOCALAPPDATA, so it finds the cache it must empty.
  Ran logout = wintest::run(program("orv"), {"logout", "--api-url", url(), "--allow-insecure"},
                            wintest::environmentWith({"USERPROFILE=" + profile_, "LOCALAPPDATA=" + local_}), app_,
                            60000);
  EXPECT_EQ(logout.status, 0u) << logout.err;
  EXPECT_EQ(copies(), 0u);
}

}  // namespace
