// The last known good secrets as a user meets them: orv against the stand-in
// service, which is then stopped, made to hang, or told to answer 503, 429,
// 401 or 404; and ORV_OFFLINE, which never connects.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

namespace fs = std::filesystem;

// One project with two environments, so keepCopies can leave exactly two cached copies. The second
// token lets ANewLoginCannotReadOldCopies log in as someone the server also accepts.
const char* kSeed = R"({"projects":[{"id":"p1","slug":"web","envs":[
  {"name":"development","secrets":{"API_KEY":"sk_live_51Hx9","DB_PASSWORD":"hunter2-but-longer"}},
  {"name":"staging","secrets":{"API_KEY":"staged-key"}}]}],
  "tokens":[{"token":"tok-rw"},{"token":"tok-new"}]})";

// The error line orv prints when the service answers with the injected fault status. Several tests
// expect it followed by an "orv: no cached copy used" line.
const std::string kFaultMessage = "API error: the answer orv-devserver was told to give\n";

// A socket listening on the port that never accepts: a connection completes
// and the request goes out, but no answer ever comes.
class SilentListener {
 public:
  // If socket fails, fd_ is -1 and the check below turns that into the same exception as a failed
  // bind or listen.
  explicit SilentListener(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // SO_REUSEADDR lets it bind the port the dev server just released, which may still have
    // connections in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // listen lets the kernel complete connections without accept. orv's connect then succeeds and
    // its request waits, which gives the "no answer" cause rather than "connection refused".
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) {
      throw std::runtime_error("cannot listen on port " + std::to_string(port));
    }
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

 private:
  int fd_;
};

class FallbackE2E : public testing::Test {
 protected:
  // Each test starts with a saved token for this server and a working directory bound to p1 and
  // development, so a plain get reads development's API_KEY.
  void SetUp() override {
    box_.saveToken("tok-rw", server_.url());
    box_.bind("p1", "development", server_.url());
  }
  // What the service answers every API request with from now on (0: as usual).
  void fault(int status) { faults_.write("fault", status ? std::to_string(status) : ""); }

  e2e::RunResult get(const std::vector<std::string>& env, const std::string& name = "API_KEY") {
    return box_.run({"secrets", "get", name, "--allow-insecure"}, env);
  }
  // printf %s adds no line feed, so run.out is exactly the secret. run gets its insecure
  // permission from ORV_ALLOW_INSECURE instead of the flag.
  e2e::RunResult runPrinting(const std::string& var, const std::vector<std::string>& env) {
    std::vector<std::string> all = env;
    all.push_back("ORV_ALLOW_INSECURE=1");
    return box_.run({"run", "--", "sh", "-c", "printf %s \"$" + var + "\""}, all);
  }
  std::string cacheDir() const { return box_.home + "/.cache/orv"; }
  // The copies in the cache directory.
  size_t copies() const {
    if (!fs::exists(cacheDir())) return 0;
    size_t n = 0;
    // Only names exactly 64 characters long count as copies, and a missing cache directory counts
    // as zero.
    for (const auto& e : fs::directory_iterator(cacheDir())) n += e.path().filename().string().size() == 64;
    return n;
  }
  // Fetches both environments once with ORV_FALLBACK set, keeping their copies.
  void keepCopies(const std::string& limit = "1h") {
    auto dev = get({"ORV_FALLBACK=" + limit});
    ASSERT_EQ(dev.status, 0) << dev.err;
    EXPECT_EQ(dev.err, "");
    auto staging = box_.run({"secrets", "get", "API_KEY", "--env", "staging", "--allow-insecure"},
                            {"ORV_FALLBACK=" + limit});
    ASSERT_EQ(staging.status, 0) << staging.err;
    ASSERT_EQ(copies(), 2u);
  }
  // cause is a regex fragment, so callers escape its parentheses. The age matches any whole number
  // of seconds because timing varies.
  static void expectFallback(const e2e::RunResult& r, const std::string& cause) {
    EXPECT_TRUE(std::regex_match(r.err, std::regex("orv: " + cause + "; using secrets fetched [0-9]+s ago\n")))
        << r.err;
  }

  // The declaration order matters: faults_ exists before server_ is given its fault-file path, and
  // box_ comes after server_.
  e2e::TempDir faults_;
  e2e::DevServer server_{kSeed, {"--fault-file", faults_.path("fault")}};
  e2e::Sandbox box_;
};

// With neither ORV_FALLBACK nor ORV_OFFLINE set, no cache directory is created and a 503 fails
// with no orv: line.
TEST_F(FallbackE2E, NeitherVariableSetKeepsNothingAndChangesNothing) {
  auto ok = get({});
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "sk_live_51Hx9\n");
  EXPECT_FALSE(fs::exists(cacheDir()));
  fault(503);
  auto failed = get({});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, kFaultMessage);
}

TEST_F(FallbackE2E, StoppedServiceRunGetAndExportUseTheCopy) {
  keepCopies();
  // Owner-only directory and files, and nothing readable in them.
  struct stat st {};
  ASSERT_EQ(::stat(cacheDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& e : fs::directory_iterator(cacheDir())) {
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
    const std::string bytes = e2e::readFile(e.path().string());
    // The checked strings cover a key name, two values, the environment name and the project id as
    // it appears quoted in JSON.
    for (const char* plain : {"API_KEY", "sk_live_51Hx9", "hunter2", "development", "p1\""}) {
      EXPECT_EQ(bytes.find(plain), std::string::npos) << plain;
    }
  }

  // Stopping frees the port, so the next connection is refused at once.
  server_.stop();
  auto r = get({"ORV_FALLBACK=1h"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "sk_live_51Hx9\n");
  expectFallback(r, "service unreachable \\(connection refused\\)");

  auto run = runPrinting("DB_PASSWORD", {"ORV_FALLBACK=1h"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "hunter2-but-longer");
  expectFallback(run, "service unreachable \\(connection refused\\)");

  auto shell = box_.run({"secrets", "export", "--format", "shell", "--env", "staging", "--allow-insecure"},
                        {"ORV_FALLBACK=1h"});
  EXPECT_EQ(shell.status, 0) << shell.err;
  EXPECT_EQ(shell.out, "export API_KEY='staged-key'\n");

  // The .env text is the service's own and is not kept: no fallback.
  auto dotenv = box_.run({"secrets", "export", "--allow-insecure"}, {"ORV_FALLBACK=1h"});
  EXPECT_EQ(dotenv.status, 1);
  EXPECT_EQ(dotenv.err, "cannot connect to Orv API at " + server_.url() + "\n");
  auto pull = box_.run({"secrets", "pull", "--allow-insecure"}, {"ORV_FALLBACK=1h"});
  EXPECT_EQ(pull.status, 1);
  // A failed pull must leave no .env behind.
  EXPECT_FALSE(box_.exists(".env"));

  // Without ORV_FALLBACK the copy is not read.
  auto plain = get({});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err, "cannot connect to Orv API at " + server_.url() + "\n");
}

TEST_F(FallbackE2E, HangingServiceFallsBackWithinTheDeadline) {
  keepCopies();
  server_.stop();
  // The listener takes the stopped server's port, so orv connects but gets no answer.
  SilentListener silent(server_.port());
  const auto t0 = std::chrono::steady_clock::now();
  auto r = get({"ORV_FALLBACK=1h"});
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "sk_live_51Hx9\n");
  expectFallback(r, "service unreachable \\(no answer within 2 s\\)");
  // The bounds bracket the 2 s deadline named in the message, with room for process start-up.
  EXPECT_LT(took, std::chrono::milliseconds(3500));
  EXPECT_GE(took, std::chrono::milliseconds(1900));
}

TEST_F(FallbackE2E, BusyOrFailingServiceFallsBack) {
  keepCopies();
  const std::pair<int, std::string> cases[] = {{503, "service unavailable \\(status 503\\)"},
                                               {500, "service unavailable \\(status 500\\)"},
                                               {429, "service busy \\(status 429\\)"}};
  // The statuses run in turn against the same copy, and the final count shows that busy or failing
  // answers delete nothing.
  for (const auto& [status, cause] : cases) {
    fault(status);
    auto r = get({"ORV_FALLBACK=1h"});
    EXPECT_EQ(r.status, 0) << status << ": " << r.err;
    EXPECT_EQ(r.out, "sk_live_51Hx9\n");
    expectFallback(r, cause);
  }
  EXPECT_EQ(copies(), 2u);
}

TEST_F(FallbackE2E, RefusedTokenDeletesItsCopiesAndFails) {
  keepCopies();
  // A 401 or a 403 deletes both environments' copies. fault(0) and keepCopies then restore two
  // copies for the next status.
  for (int status : {401, 403}) {
    fault(status);
    auto r = get({"ORV_FALLBACK=1h"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, status == 401 ? "not authenticated. Run orv login\n" : "permission denied\n");
    EXPECT_EQ(copies(), 0u);
    fault(0);
    keepCopies();
  }
}

// A 404 for development deletes only that copy and leaves staging's, so the later 503 finds none
// for development.
TEST_F(FallbackE2E, MissingEnvironmentDeletesThatCopyOnly) {
  keepCopies();
  fault(404);
  auto r = get({"ORV_FALLBACK=1h"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kFaultMessage);
  EXPECT_EQ(copies(), 1u);
  fault(503);
  auto again = get({"ORV_FALLBACK=1h"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, kFaultMessage + "orv: no cached copy used: none was kept for this environment\n");
}

TEST_F(FallbackE2E, TooOldACopyIsNotUsed) {
  keepCopies("1s");
  // 1.1 s takes the copy past the 1s limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  fault(503);
  auto r = get({"ORV_FALLBACK=1s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex(kFaultMessage + "orv: no cached copy used: the copy is too old \\(fetched [0-9]+s ago, the "
                                        "limit is 1s\\)\n")))
      << r.err;
  // A longer limit makes it usable again.
  auto longer = get({"ORV_FALLBACK=1h"});
  EXPECT_EQ(longer.status, 0) << longer.err;
}

TEST_F(FallbackE2E, ANewLoginCannotReadOldCopies) {
  keepCopies();
  // Replacing the token leaves copies that were made with the old one.
  box_.saveToken("tok-new", server_.url());
  fault(503);
  auto r = get({"ORV_FALLBACK=1h"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kFaultMessage +
                       "orv: no cached copy used: the copy could not be read (fetched with another token) and was "
                       "deleted\n");
  EXPECT_EQ(copies(), 1u);  // staging's goes when it is next looked for
}

TEST_F(FallbackE2E, OfflineUsesOnlyTheCopyAndNeverConnects) {
  // Runs before any copy exists.
  auto none = get({"ORV_OFFLINE=1"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "ORV_OFFLINE is set, and no cached copy can be used: none was kept for this environment\n");

  keepCopies();
  server_.stop();
  SilentListener silent(server_.port());  // a connection would hang here
  auto r = get({"ORV_OFFLINE=1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "sk_live_51Hx9\n");
  EXPECT_TRUE(std::regex_match(r.err, std::regex("orv: ORV_OFFLINE is set; using secrets fetched [0-9]+s ago\n")))
      << r.err;
  // ORV_ENV selects staging without --env.
  auto run = runPrinting("API_KEY", {"ORV_OFFLINE=1", "ORV_ENV=staging"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "staged-key");

  // What is not kept is refused, saying why, without connecting.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"secrets", "pull", "--allow-insecure"}, {"secrets", "export", "--allow-insecure"}}) {
    auto refused = box_.run(words, {"ORV_OFFLINE=1"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "ORV_OFFLINE is set, but the .env text is the service's own and is not cached: secrets pull and "
              "secrets export --format dotenv need the service\n");
  }
  // Other commands are refused outright under ORV_OFFLINE.
  auto list = box_.run({"secrets", "list", "--allow-insecure"}, {"ORV_OFFLINE=1"});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.err,
            "ORV_OFFLINE is set: orv makes no connection, and only run, secrets get and secrets export answer from "
            "cached copies\n");
}

TEST_F(FallbackE2E, LogoutDeletesEveryCopy) {
  keepCopies();
  // The logout deletes every copy, with the server still running.
  auto r = box_.run({"logout", "--api-url", server_.url(), "--allow-insecure"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(copies(), 0u);
}

TEST_F(FallbackE2E, UnusableVariablesAreUsageFailures) {
  auto r = get({"ORV_FALLBACK=2 days"});
  EXPECT_EQ(r.status, 1);
  // rfind(prefix, 0) == 0 checks only that the message starts this way; more text may follow.
  EXPECT_EQ(r.err.rfind("Error: invalid ORV_FALLBACK \"2 days\": use a duration such as 30m, 24h or 7d\n", 0), 0u)
      << r.err;
  auto o = runPrinting("API_KEY", {"ORV_OFFLINE=true"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.rfind("Error: invalid ORV_OFFLINE \"true\": use 1 (or 0 to connect as usual)\n", 0), 0u) << o.err;
}

}  // namespace
