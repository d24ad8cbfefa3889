// What a cloned repository or a hostile service can do to the local files
// and the terminal, tried with the built binary: links where orv writes,
// writes that fail half way, a project file naming another service, project
// files that are devices or huge, and control characters in names and
// messages.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

namespace fs = std::filesystem;

const char* kSeed = R"({"projects":[{"id":"p1","slug":"web","envs":[{"name":"development","secrets":{"A":"1"}}]}],
                        "tokens":[{"token":"tok-rw"}]})";

const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD, what a control character is shown as

std::string orvfile(const std::string& project, const std::string& env, const std::string& url) {
  return "project = \"" + project + "\"\ndefaultEnv = \"" + env + "\"\napiURL = \"" + url + "\"\n";
}

int mode(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// Names in dir that a replacement left behind.
std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find(".tmp") != std::string::npos) found.push_back(name);
  }
  return found;
}

class LocalState : public testing::Test {
 protected:
  std::string orvDir() const { return box_.home + "/.orv"; }
  std::string tokenFile() const { return orvDir() + "/token"; }
  std::string originFile() const { return orvDir() + "/token-origin"; }

  // sh -c script, with $0 the orv binary, in the working directory.
  e2e::RunResult shell(const std::string& script, const std::vector<std::string>& extraEnv = {}) {
    e2e::Process::Options o;
    o.program = "/bin/sh";
    o.args = {"-c", script, ORV_BINARY};
    o.env = box_.environment(extraEnv);
    o.cwd = box_.work;
    e2e::Process p(o);
    return p.wait("", 30000);
  }

  // A browser that hands `token` straight to the login's callback.
  std::string browserGiving(const std::string& token) {
    const std::string path = box_.home + "/bin/browser";
    box_.write(path, "#!/bin/sh\nexec curl -s -o /dev/null \"${1#*redirect=}?token=" + token + "\"\n");
    fs::permissions(path, fs::perms::owner_all);
    return "BROWSER=" + path;
  }
  // A browser that signs in on the stand-in's page and follows it back.
  std::string signingInBrowser() {
    const std::string path = box_.home + "/bin/browser";
    box_.write(path, "#!/bin/sh\nexec curl -s -L -o /dev/null \"$1\"\n");
    fs::permissions(path, fs::perms::owner_all);
    return "BROWSER=" + path;
  }

  e2e::Sandbox box_;
};

// ---- files are replaced, never written through --------------------------------------

TEST_F(LocalState, InitReplacesALinkedProjectFileInsteadOfWritingThroughIt) {
  e2e::DevServer server(kSeed);
  box_.saveToken("tok-rw", server.url());
  const std::string profile = box_.home + "/.profile";
  box_.write(profile, "export PATH=/usr/bin\n");
  fs::create_symlink(profile, box_.path(".orvfile"));

  auto r = box_.run({"init", "--api-url", server.url(), "--allow-insecure"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box_.read(profile), "export PATH=/usr/bin\n");
  EXPECT_FALSE(fs::is_symlink(box_.path(".orvfile")));
  EXPECT_EQ(box_.read(".orvfile"), orvfile("p1", "development", server.url()));

  // A dangling link creates nothing where it points.
  fs::remove(box_.path(".orvfile"));
  const std::string outside = box_.home + "/created-outside";
  fs::create_symlink(outside, box_.path(".orvfile"));
  r = box_.run({"init", "--api-url", server.url(), "--allow-insecure"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(box_.read(".orvfile"), orvfile("p1", "development", server.url()));
  EXPECT_TRUE(leftovers(box_.work).empty());
}

TEST_F(LocalState, ProjectFileModeIsAPlainCreatesAndTokenFileIsOwnerOnly) {
  e2e::DevServer server(kSeed);
  box_.saveToken("tok-rw", server.url());
  box_.write(".orvfile", "old");
  fs::permissions(box_.path(".orvfile"), fs::perms::owner_read | fs::perms::owner_write);
  auto r = shell("umask 022 && exec \"$0\" init --api-url " + server.url() + " --allow-insecure");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(mode(box_.path(".orvfile")), 0644);

  // An older token file readable by everyone is replaced by an owner-only one.
  fs::permissions(tokenFile(), fs::perms::all);
  r = shell("umask 000 && exec \"$0\" login --api-url " + server.url(), {browserGiving("tok-new")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box_.read(tokenFile()), "tok-new");
  EXPECT_EQ(mode(tokenFile()), 0600);
  EXPECT_EQ(mode(originFile()), 0600);
}

TEST_F(LocalState, LoginReplacesLinkedTokenFilesInsteadOfWritingThroughThem) {
  box_.saveBareToken("x");
  const std::string victim = box_.home + "/victim";
  const std::string victim2 = box_.home + "/victim2";
  box_.write(victim, "keep me");
  box_.write(victim2, "keep me too");
  fs::remove(tokenFile());
  fs::create_symlink(victim, tokenFile());
  fs::create_symlink(victim2, originFile());

  auto r = box_.run({"login", "--api-url", "https://api.example.test"}, {browserGiving("tok-new")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box_.read(victim), "keep me");
  EXPECT_EQ(box_.read(victim2), "keep me too");
  EXPECT_FALSE(fs::is_symlink(tokenFile()));
  EXPECT_FALSE(fs::is_symlink(originFile()));
  EXPECT_EQ(box_.read(tokenFile()), "tok-new");
  EXPECT_EQ(box_.read(originFile()), "https://api.example.test:443\nhttps://api.example.test");
}

TEST_F(LocalState, InitUnderAFileSizeLimitKeepsTheOldProjectFile) {
  e2e::DevServer server(kSeed);
  box_.saveToken("tok-rw", server.url());
  box_.write(".orvfile", orvfile("old", "old", "https://old.example"));
  auto r = shell("ulimit -f 0 && exec \"$0\" init --api-url " + server.url() + " --allow-insecure");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: failed to write .orvfile: write " + box_.work + "/.orvfile.tmp", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(": File too large\n"), std::string::npos) << r.err;
  EXPECT_EQ(box_.read(".orvfile"), orvfile("old", "old", "https://old.example"));
  EXPECT_TRUE(leftovers(box_.work).empty());
}

// Whatever step of saving a login's token fails, the old token keeps its own
// origin, or no token is left at all; never a token beside a foreign origin or
// none. Temporary files are removed.
TEST_F(LocalState, AFailedTokenSaveNeverLeavesATokenWithoutItsOrigin) {
  const std::string oldOrigin = "https://old.example:443\nhttps://old.example";
  const std::string longURL = "https://api.example.test/" + std::string(100000, 'p');
  struct Case {
    const char* name;
    std::string script;  // run with $0 the binary
    std::string url;
    std::function<void()> arrange;
    bool tokenLeft;  // the old token (with its origin) is still there; else no token at all
    std::string errHas;
  } cases[] = {
      {"the token's write fails", "ulimit -f 0 && exec \"$0\" login --api-url \"$URL\"", "https://api.example.test",
       [] {}, true, "File too large"},
      {"the origin's write fails", "ulimit -f 64 && exec \"$0\" login --api-url \"$URL\"", longURL, [] {}, true,
       "File too large"},
      {"the old token cannot be removed", "exec \"$0\" login --api-url \"$URL\"", "https://api.example.test",
       [this] {
         fs::remove(tokenFile());
         box_.write(tokenFile() + "/inside", "x");
       },
       true, "token"},
      {"the origin cannot be renamed into place", "exec \"$0\" login --api-url \"$URL\"", "https://api.example.test",
       [this] {
         fs::remove(originFile());
         box_.write(originFile() + "/inside", "x");
       },
       false, "token-origin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(orvDir());
    box_.saveBareToken("tok-old");
    box_.write(originFile(), oldOrigin);
    c.arrange();

    auto r = shell(c.script, {browserGiving("tok-new"), "URL=" + c.url});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: failed to save token: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Logged in successfully."), std::string::npos);
    if (c.tokenLeft) {
      if (fs::is_regular_file(tokenFile())) {
        EXPECT_EQ(box_.read(tokenFile()), "tok-old");
      }
      if (fs::is_regular_file(originFile())) {
        EXPECT_EQ(box_.read(originFile()), oldOrigin);
      }
    } else {
      EXPECT_FALSE(fs::exists(tokenFile()));
    }
    EXPECT_TRUE(leftovers(orvDir()).empty()) << testing::PrintToString(leftovers(orvDir()));
  }
}

// ---- the origin binding fails closed --------------------------------------------------

TEST_F(LocalState, InitAndLogoutUseTheAddressTheTokenWasIssuedFor) {
  e2e::DevServer server(kSeed, {"--auto-approve"});
  const std::string browser = signingInBrowser();
  auto login = box_.run({"login", "--api-url", server.url()}, {browser});
  ASSERT_EQ(login.status, 0) << login.err;

  // No --api-url: the login's address, not the public default.
  auto init = box_.run({"init", "--allow-insecure"});
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(box_.read(".orvfile"), orvfile("p1", "development", server.url()));

  // An address the user types still wins.
  auto typed = box_.run({"init", "--api-url", "http://127.0.0.1:1", "--allow-insecure"});
  EXPECT_EQ(typed.status, 1);
  EXPECT_EQ(typed.err, "cannot connect to Orv API at http://127.0.0.1:1\n");

  auto logout = box_.run({"logout", "--allow-insecure"});
  EXPECT_EQ(logout.status, 0) << logout.err;
  EXPECT_EQ(logout.err, "");
  EXPECT_EQ(logout.out, "Logged out.\n");
  EXPECT_NE(server.log().find("DELETE /api/v1/auth/sessions/current"), std::string::npos) << server.log();
  EXPECT_FALSE(fs::exists(tokenFile()));
  EXPECT_FALSE(fs::exists(originFile()));
}

TEST_F(LocalState, AProjectFileNamingAnotherServiceIsRefusedWithoutAdvice) {
  e2e::DevServer server(kSeed, {"--auto-approve"});
  auto login = box_.run({"login", "--api-url", server.url()}, {signingInBrowser()});
  ASSERT_EQ(login.status, 0) << login.err;

  box_.bind("p1", "development", "http://127.0.0.1:1/x");
  for (std::vector<std::string> words : {std::vector<std::string>{"envs"}, {"secrets", "list"}}) {
    words.push_back("--allow-insecure");
    auto r = box_.run(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "the project file names http://127.0.0.1:1/x as its apiURL, but your token belongs to " +
                         server.url() + "; check the apiURL in the project file\n");
  }
  // The same service under another spelling is no other service.
  box_.bind("p1", "development", server.url() + "/");
  auto ok = box_.run({"envs", "--allow-insecure"});
  EXPECT_EQ(ok.status, 0) << ok.err;
}

// ---- bounded reads of local files -----------------------------------------------------

TEST_F(LocalState, ProjectFilesThatAreNoRealOnesAreRefusedClearly) {
  box_.saveToken("tok-rw", "http://127.0.0.1:1");
  fs::create_directories(box_.path("sub"));
  const std::string found = box_.work + "/.orvfile";
  const std::string notRegular = "cannot use " + found + ": not a regular file\n";

  // A link to an endless device in an ancestor directory, under a memory limit
  // (except in sanitizer builds, whose shadow memory no such limit leaves room for).
  fs::create_symlink("/dev/zero", found);
  auto r = shell(std::string(ORV_SANITIZED ? "" : "ulimit -v 400000 && ") +
                 "cd sub && exec \"$0\" envs --allow-insecure");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, notRegular);

  // A pipe nobody writes to: refused at once, not waited on.
  fs::remove(found);
  ASSERT_EQ(::mkfifo(found.c_str(), 0600), 0);
  box_.timeoutMs = 15000;
  r = box_.run({"secrets", "list", "--allow-insecure"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, notRegular);

  // Larger than any real project file.
  fs::remove(found);
  box_.write(".orvfile", orvfile("p1", "development", "http://127.0.0.1:1") + "# " + std::string(1 << 20, 'x') + "\n");
  r = box_.run({"envs", "--allow-insecure"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cannot use " + found + ": larger than 1048576 bytes\n");
}

// Whatever escapes a command, even running out of memory, ends in one line on
// standard error and status 1, never an abort.
TEST_F(LocalState, RunningOutOfMemoryIsAFailureOfOneLine) {
  if (ORV_SANITIZED) GTEST_SKIP() << "a memory limit leaves no room for the sanitizers' shadow memory";
  box_.bind("p1", "development", "http://127.0.0.1:1");
  box_.saveBareToken("x");
  fs::remove(tokenFile());
  fs::create_symlink("/dev/zero", tokenFile());  // read without end
  for (const char* words : {"envs --allow-insecure", "logout"}) {
    auto r = shell(std::string("ulimit -v 300000 && exec \"$0\" ") + words);
    EXPECT_EQ(r.signal, 0) << words;
    EXPECT_EQ(r.status, 1) << words;
    EXPECT_EQ(r.out, "") << words;
    EXPECT_EQ(r.err, "fatal: out of memory\n") << words;
  }
}

// ---- nothing from outside can drive the terminal ------------------------------------------

TEST_F(LocalState, NamesFromTheServiceArePrintedWithoutControlCharacters) {
  e2e::DevServer server(R"({"projects":[{"id":"p1","slug":"we\u0007b\u001b]0;t\u0007","envs":[
      {"name":"dev\u001b[2J","secrets":{"A\u001b[31mB":"1","C\rD":"2","E\u009bF":"3"}}]}],
      "tokens":[{"token":"tok-rw"}]})");
  box_.saveToken("tok-rw", server.url());

  auto init = box_.run({"init", "--api-url", server.url(), "--allow-insecure"});
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(init.out, "Using project: we" + kBad + "b" + kBad + "]0;t" + kBad + "\nUsing environment: dev" + kBad +
                          "[2J\nInitialized. .orvfile created.\n");

  auto envs = box_.run({"envs", "--allow-insecure"});
  ASSERT_EQ(envs.status, 0) << envs.err;
  EXPECT_EQ(envs.out, "* dev" + kBad + "[2J  (3 secrets)\n");

  auto list = box_.run({"secrets", "list", "--allow-insecure"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("\n  A" + kBad + "[31mB\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\n  C" + kBad + "D\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\n  E" + kBad + "F\n"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.rfind("Secrets in dev" + kBad + "[2J (3)\n", 0), 0u) << list.out;
  EXPECT_EQ(list.out.find('\x1b'), std::string::npos);
}

// Characters that reorder the text around them (bidirectional overrides and
// isolates), line and paragraph separators and C1 controls are shown as
// U+FFFD by every command, init --project included; the JSON listings carry
// them, and every control character, as \u escapes of the same values.
TEST_F(LocalState, NamesFromTheServiceCannotReorderTheTextOrHideInJSON) {
  e2e::DevServer server(R"({"projects":[{"id":"p1","slug":"we\u202eb\u001b]0;t\u0007","envs":[
      {"name":"dev\u2066x\u2069","secrets":{"A\u202dB":"1","C\u2028D":"2","E\u0085F\u007f":"3"}}]}],
      "tokens":[{"token":"tok-rw"}]})");
  box_.saveToken("tok-rw", server.url());

  auto init = box_.run({"init", "--api-url", server.url(), "--allow-insecure", "--project", "p1"});
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(init.out, "Using project: we" + kBad + "b" + kBad + "]0;t" + kBad + "\nUsing environment: dev" + kBad + "x" +
                          kBad + "\nInitialized. .orvfile created.\n");

  auto envs = box_.run({"envs", "--allow-insecure"});
  ASSERT_EQ(envs.status, 0) << envs.err;
  EXPECT_EQ(envs.out, "* dev" + kBad + "x" + kBad + "  (3 secrets)\n");

  auto list = box_.run({"secrets", "list", "--allow-insecure"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("\n  A" + kBad + "B\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\n  C" + kBad + "D\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\n  E" + kBad + "F" + kBad + "\n"), std::string::npos) << list.out;

  auto envsJSON = box_.run({"envs", "--json", "--allow-insecure"});
  ASSERT_EQ(envsJSON.status, 0) << envsJSON.err;
  EXPECT_EQ(envsJSON.out, "[{\"name\":\"dev\\u2066x\\u2069\",\"secretCount\":3}]\n");
  auto listJSON = box_.run({"secrets", "list", "--json", "--allow-insecure"});
  ASSERT_EQ(listJSON.status, 0) << listJSON.err;
  for (const char* escaped : {"A\\u202dB", "C\\u2028D", "E\\u0085F\\u007f"}) {
    EXPECT_NE(listJSON.out.find(escaped), std::string::npos) << escaped << " in " << listJSON.out;
  }
  // Still JSON, with the same values.
  const auto parsed = nlohmann::json::parse(listJSON.out);
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed[2]["key"], "E\u0085F\x7f");
  for (unsigned char c : listJSON.out + envsJSON.out) EXPECT_TRUE(c >= 0x20 || c == '\n') << int(c);
  for (const char* raw : {"\xC2\x85", "\x7f", "\u202d", "\u2028", "\u2066"}) {
    EXPECT_EQ((listJSON.out + envsJSON.out).find(raw), std::string::npos);
  }
}

// Answers every connection with one canned HTTP reply, until destroyed.
class CannedService {
 public:
  explicit CannedService(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[65536];
        (void)::recv(c, buf, sizeof buf, 0);
        (void)::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~CannedService() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(LocalState, ServiceMessagesAndAddressesCannotForgeLinesOrDriveTheTerminal) {
  const std::string body = R"({"error":"x","message":"boom\nfake line\u001b[2J\u0085"})";
  CannedService service("HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  box_.saveToken("tok-rw", service.url());
  box_.bind("p1", "development", service.url());
  auto r = box_.run({"envs", "--allow-insecure"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "API error: boom" + kBad + "fake line" + kBad + "[2J" + kBad + "\n");

  // An address from the project file, in the messages that name it.
  box_.write(".orvfile", "project = \"p1\"\ndefaultEnv = \"d\"\napiURL = \"http://h\\u001b]0;x\\u0007/\"\n");
  r = box_.run({"secrets", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "insecure base URL rejected (use --allow-insecure to override): http://h" + kBad + "]0;x" + kBad +
                       "/\n");
}

}  // namespace
