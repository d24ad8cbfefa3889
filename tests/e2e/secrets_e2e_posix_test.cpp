// The secret commands as a user meets them: the built binary against the
// stand-in service over loopback, in a throw-away home and working directory.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

namespace fs = std::filesystem;

const char* kSeed = R"({"projects":[{"id":"p1","slug":"web","envs":[
  {"name":"development","secrets":{"A":"1"}},
  {"name":"staging","secrets":{"A":"staged"}}]}],
  "tokens":[{"token":"tok-rw"}]})";

const std::string kRule =
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500";

class SecretsE2E : public testing::Test {
 protected:
  void SetUp() override {
    box_.saveToken("tok-rw", server_.url());
    box_.bind("p1", "development", server_.url());
  }
  // sh -c script, with $0 the orv binary, in the working directory.
  e2e::Process::Options shell(const std::string& script, const std::vector<std::string>& extraEnv = {}) const {
    e2e::Process::Options o;
    o.program = "/bin/sh";
    o.args = {"-c", script, ORV_BINARY};
    o.env = box_.environment(extraEnv);
    o.cwd = box_.work;
    return o;
  }
  e2e::RunResult runInsecure(std::vector<std::string> words, const std::string& stdinData = "") {
    words.insert(words.begin(), "run");
    return box_.run(words, {"ORV_ALLOW_INSECURE=1"}, stdinData);
  }

  e2e::DevServer server_{kSeed};
  e2e::Sandbox box_;
};

TEST_F(SecretsE2E, SetListPullEditPushRun) {
  auto set = box_.run({"secrets", "set", "KEY=hello world=1", "--allow-insecure"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "Set KEY in development.\n");

  auto list = box_.run({"secrets", "list", "--allow-insecure"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "Secrets in development (2)\n" + kRule + "\n  A\n  KEY\n");
  EXPECT_EQ(list.err, "");

  box_.write(".env", "STALE=1\n");
  auto pull = box_.run({"secrets", "pull", "--allow-insecure"}, {}, "", "");
  ASSERT_EQ(pull.status, 0) << pull.err;
  EXPECT_EQ(pull.out, "Pulled 2 secrets to .env\n");
  std::string pulled = box_.read(".env");
  EXPECT_EQ(pulled.find("STALE"), std::string::npos) << pulled;
  EXPECT_NE(pulled.find("hello world=1"), std::string::npos) << pulled;
  struct stat st {};
  ASSERT_EQ(::stat(box_.path(".env").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(box_.tempFiles().empty());

  // Edit by hand: a new quoted value and a comment, then push everything back.
  box_.write(".env", pulled + "# added by hand\r\nNEW = \"x y\"\r\n");
  auto push = box_.run({"secrets", "push", "--allow-insecure"});
  ASSERT_EQ(push.status, 0) << push.err;
  EXPECT_EQ(push.out, "Pushed 3 secrets (1 created, 2 updated).\n");
  auto stored = server_.secrets("p1", "development");
  std::map<std::string, std::string> storedMap(stored.begin(), stored.end());
  EXPECT_EQ(storedMap, (std::map<std::string, std::string>{{"A", "1"}, {"KEY", "hello world=1"}, {"NEW", "x y"}}));

  auto run = runInsecure({"--", "sh", "-c", "printf %s \"$KEY|$NEW\""});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "hello world=1|x y");
  EXPECT_EQ(run.err, "");

  auto staged = box_.run({"run", "sh", "-c", "printf %s \"$A\""}, {"ORV_ALLOW_INSECURE=1", "ORV_ENV=staging"});
  EXPECT_EQ(staged.out, "staged");
}

TEST_F(SecretsE2E, RunIsReplacedByTheProgram) {
  // Exit status, signals, stdin and descriptors are the program's own.
  auto three = runInsecure({"sh", "-c", "exit 3"});
  EXPECT_EQ(three.status, 3);
  EXPECT_EQ(three.out + three.err, "");

  auto killed = runInsecure({"--", "sh", "-c", "kill -TERM $$"});
  EXPECT_EQ(killed.signal, SIGTERM);

  // As a shell sees it: 128 + the signal number.
  e2e::Process sh(shell("\"$0\" run -- sh -c 'kill -INT $$'; echo \"status=$?\"", {"ORV_ALLOW_INSECURE=1"}));
  auto seen = sh.wait();
  EXPECT_EQ(seen.out, "status=130\n") << seen.err;

  auto cat = runInsecure({"cat"}, "from stdin");
  EXPECT_EQ(cat.out, "from stdin");

  // Nothing of orv stays open in the program: it holds what orv was given.
  auto fds = runInsecure({"sh", "-c", "ls /proc/$$/fd"});
  e2e::Process plain(shell("exec sh -c 'ls /proc/$$/fd'"));
  EXPECT_EQ(fds.out, plain.wait().out);

  // Signal dispositions and the signal mask are the ones orv was started with.
  auto sigs = runInsecure({"grep", "-E", "^Sig(Ign|Blk)", "/proc/self/status"});
  e2e::Process direct(shell("exec grep -E '^Sig(Ign|Blk)' /proc/self/status"));
  EXPECT_EQ(sigs.out, direct.wait().out);

  // A secret named PATH reaches the program but does not change where it is found.
  ASSERT_EQ(box_.run({"secrets", "set", "PATH=/nowhere", "--allow-insecure"}).status, 0);
  auto path = runInsecure({"sh", "-c", "printf %s \"$PATH\""});
  EXPECT_EQ(path.status, 0) << path.err;
  EXPECT_EQ(path.out, "/nowhere");
}

// A program that cannot be started is named with the cause, on one line; a
// program word that is one of orv's own flags adds how run takes its
// settings. The status stays 1.
TEST_F(SecretsE2E, RunSaysWhyAProgramCannotStart) {
  const std::string noFlags =
      "orv: run reads no flags: every word after it is the program and its arguments; choose the environment with "
      "ORV_ENV, allow plain HTTP with ORV_ALLOW_INSECURE=1, and see orv help run\n";
  box_.write("script.txt", "not a program");
  ::chmod(box_.path("script.txt").c_str(), 0755);
  box_.write("plain", "#!/bin/sh\n");
  struct Case {
    std::vector<std::string> words;
    std::string err;
  } cases[] = {
      {{"--", "nosuchprog"}, "orv: cannot run \"nosuchprog\": not found in PATH\n"},
      {{"cd"}, "orv: cannot run \"cd\": not found in PATH\n"},  // a shell built-in is no program
      {{"./missing"}, "orv: cannot run \"./missing\": No such file or directory\n"},
      {{"./plain"}, "orv: cannot run \"./plain\": not an executable file\n"},
      {{"./script.txt"}, "orv: cannot run \"./script.txt\": Exec format error\n"},
      {{"--", "--", "tool"}, "orv: cannot run \"--\": not found in PATH\n"},
      {{"--env", "production", "--", "env"}, "orv: cannot run \"--env\": not found in PATH\n" + noFlags},
      {{"--env=production", "env"}, "orv: cannot run \"--env=production\": not found in PATH\n" + noFlags},
      {{"--allow-insecure", "env"}, "orv: cannot run \"--allow-insecure\": not found in PATH\n" + noFlags},
      {{"--api-url", "http://x", "env"}, "orv: cannot run \"--api-url\": not found in PATH\n" + noFlags},
      {{"-h"}, "orv: cannot run \"-h\": not found in PATH\n" + noFlags},
      {{"--help"}, "orv: cannot run \"--help\": not found in PATH\n" + noFlags},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    auto r = runInsecure(c.words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // Before run, a flag is read as usual and the program starts in silence.
  auto fine = runInsecure({"sh", "-c", "exit 0"});
  EXPECT_EQ(fine.status, 0);
  EXPECT_EQ(fine.out + fine.err, "");

  auto help = box_.run({"help", "run"});
  EXPECT_NE(help.out.find("run reads no flags"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("ORV_ENV"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("ORV_ALLOW_INSECURE"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("cannot be started"), std::string::npos) << help.out;
}

TEST_F(SecretsE2E, RunFailuresBeforeTheProgram) {

  auto usage = box_.run({"run", "--"});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.err.rfind("Error: usage: orv run -- <command> [args...]\n", 0), 0u) << usage.err;

  auto insecure = box_.run({"run", "true"}, {"ORV_ALLOW_INSECURE=true"});
  EXPECT_EQ(insecure.status, 1);
  EXPECT_EQ(insecure.err, "insecure base URL rejected (use --allow-insecure to override): " + server_.url() + "\n");
}

TEST_F(SecretsE2E, PullOnAFullDiskKeepsTheOldFile) {
  // Larger than the file-size limit set below.
  for (const char* name : {"BIG1", "BIG2"}) {
    ASSERT_EQ(box_.run({"secrets", "set", name + ("=" + std::string(40000, 'b')), "--allow-insecure"}).status, 0);
  }
  box_.write(".env", "KEEP=1\n");
  e2e::Process proc(shell("ulimit -f 64 && exec \"$0\" secrets pull --allow-insecure"));
  auto r = proc.wait();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: failed to write temp file: write ./.env.tmp", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(": File too large\n"), std::string::npos) << r.err;
  EXPECT_EQ(box_.read(".env"), "KEEP=1\n");
  EXPECT_TRUE(box_.tempFiles().empty());
}

TEST_F(SecretsE2E, PushRefusesBadFilesBeforeTheToken) {
  fs::remove_all(box_.home + "/.orv");
  box_.write(".env", "A=1\n" + std::string(65536, 'x') + "\n");
  auto tooLong = box_.run({"secrets", "push", "--allow-insecure"});
  EXPECT_EQ(tooLong.status, 1);
  EXPECT_EQ(tooLong.err.rfind("Error: failed to parse .env: line 2 is too long (over 65535 bytes)\n", 0), 0u)
      << tooLong.err;

  fs::remove(box_.path(".env"));
  auto missing = box_.run({"secrets", "push", "--allow-insecure"});
  EXPECT_EQ(missing.err.rfind("Error: failed to parse .env: open .env: No such file or directory\n", 0), 0u)
      << missing.err;
}

// A .env whose text the service would not store as written is refused with
// the line or the encoding at fault, and nothing is sent.
TEST_F(SecretsE2E, PushRefusesTextItCannotSendAsWritten) {
  const std::pair<std::string, std::string> cases[] = {
      {"A=2\nPASS=caf\xE9\n", "line 2 is not valid UTF-8"},  // Latin-1
      {std::string("A=2\nB=x\0y\n", 10), "line 2 holds a NUL byte"},
      {std::string("A\0=2\n", 5), "line 1 holds a NUL byte"},
      // What PowerShell 5's `>` writes for "A=2".
      {std::string("\xFF\xFE" "A\0=\0" "2\0\r\0\n\0", 12), "the file is encoded as UTF-16LE; save it as UTF-8"},
      {std::string("\xFE\xFF\0" "A\0=\0" "2", 8), "the file is encoded as UTF-16BE; save it as UTF-8"},
  };
  for (const auto& [text, why] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    box_.write(".env", text);
    auto r = box_.run({"secrets", "push", "--allow-insecure"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Error: failed to parse .env: " + why + "\n", 0), 0u) << r.err;
  }
  EXPECT_EQ(server_.secrets("p1", "development"), (std::vector<std::pair<std::string, std::string>>{{"A", "1"}}));
}

// Editors on Windows start a UTF-8 file with a byte-order mark: it is no part
// of the first name.
TEST_F(SecretsE2E, PushSkipsAByteOrderMark) {
  box_.write(".env", "\xEF\xBB\xBF" "B=caf\xC3\xA9\r\nA=2\r\n");
  auto r = box_.run({"secrets", "push", "--allow-insecure"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Pushed 2 secrets (1 created, 1 updated).\n");
  auto stored = server_.secrets("p1", "development");
  std::map<std::string, std::string> storedMap(stored.begin(), stored.end());
  EXPECT_EQ(storedMap, (std::map<std::string, std::string>{{"A", "2"}, {"B", "caf\xC3\xA9"}}));
}

// Only a regular file (after links) is read as .env: a link to a device that
// never ends, a pipe nobody writes to and a file larger than any real one are
// refused at once with a message naming the problem, and nothing is sent.
TEST_F(SecretsE2E, PushReadsOnlyARegularFile) {
  box_.timeoutMs = 20000;
  auto push = [&] {
    auto r = box_.run({"secrets", "push", "--allow-insecure"});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    return r.err;
  };
  for (const char* device : {"/dev/urandom", "/dev/zero"}) {
    ASSERT_EQ(::symlink(device, box_.path(".env").c_str()), 0);
    EXPECT_EQ(push().rfind("Error: failed to parse .env: read .env: not a regular file\n", 0), 0u) << device;
    fs::remove(box_.path(".env"));
  }
  ASSERT_EQ(::mkfifo(box_.path(".env").c_str(), 0600), 0);
  EXPECT_EQ(push().rfind("Error: failed to parse .env: read .env: not a regular file\n", 0), 0u);
  fs::remove(box_.path(".env"));

  box_.write(".env", "A=2\n");
  fs::resize_file(box_.path(".env"), (16u << 20) + 1);
  EXPECT_EQ(push().rfind("Error: failed to parse .env: read .env: larger than 16777216 bytes\n", 0), 0u);
  EXPECT_EQ(server_.secrets("p1", "development"), (std::vector<std::pair<std::string, std::string>>{{"A", "1"}}));

  // A link to a regular file is followed.
  box_.write("real.env", "A=3\n");
  fs::remove(box_.path(".env"));
  ASSERT_EQ(::symlink("real.env", box_.path(".env").c_str()), 0);
  auto r = box_.run({"secrets", "push", "--allow-insecure"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// Lines written for a shell or by hand: "export NAME=value" sets NAME, and a
// line without "=" is skipped with a warning naming it, the rest still pushed.
TEST_F(SecretsE2E, PushReadsExportLinesAndWarnsOfLinesWithoutEquals) {
  box_.write(".env", "export A=2\nJUNK\n# fine\nexport\tB='x y'\n  LOOSE WORDS  \n");
  auto r = box_.run({"secrets", "push", "--allow-insecure"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Pushed 2 secrets (1 created, 1 updated).\n");
  EXPECT_EQ(r.err,
            "warning: line 2 of .env has no \"=\"; it was skipped\n"
            "warning: line 5 of .env has no \"=\"; it was skipped\n");
  auto stored = server_.secrets("p1", "development");
  const std::map<std::string, std::string> storedMap(stored.begin(), stored.end());
  EXPECT_EQ(storedMap, (std::map<std::string, std::string>{{"A", "2"}, {"B", "x y"}}));
}

TEST_F(SecretsE2E, ListIsStyledWhenForced) {
  auto r = box_.run({"secrets", "list", "--allow-insecure"}, {"CLICOLOR_FORCE=1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\x1b[1;94mSecrets in development (1)\x1b[0m\n\x1b[90m" + kRule + "\x1b[0m\n\x1b[37m  A\x1b[0m\n");
  auto off = box_.run({"secrets", "list", "--allow-insecure"}, {"CLICOLOR_FORCE=1", "NO_COLOR=1"});
  EXPECT_EQ(off.out, "Secrets in development (1)\n" + kRule + "\n  A\n");
}

TEST_F(SecretsE2E, ListShowsColourInARealTerminal) {
  if (::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  const std::string sock = "orv-e2e-" + std::to_string(::getpid());
  std::string env;
  for (const auto& e : box_.environment({"TERM=xterm-256color"})) env += " '" + e + "'";
  const std::string script = box_.path("show.sh");
  box_.write("show.sh", "cd '" + box_.work + "' && exec env -i" + env + " '" ORV_BINARY
                        "' secrets list --allow-insecure; \n");
  std::string start = "tmux -L " + sock + " -f /dev/null new-session -d -x 80 -y 24 'sh " + script +
                      "; echo END; sleep 60'";
  ASSERT_EQ(::system(start.c_str()), 0);
  std::string screen;
  for (int i = 0; i < 100 && screen.find("END") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    FILE* p = ::popen(("tmux -L " + sock + " capture-pane -e -p").c_str(), "r");
    ASSERT_NE(p, nullptr);
    screen.clear();
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) screen.append(buf, n);
    ::pclose(p);
  }
  ::system(("tmux -L " + sock + " kill-server 2>/dev/null").c_str());
  ASSERT_NE(screen.find("END"), std::string::npos) << screen;
  // Bold bright blue header, dim rule, white key, as the terminal recorded them.
  EXPECT_NE(screen.find("\x1b[1m\x1b[94mSecrets in development (1)"), std::string::npos) << screen;
  size_t rule = screen.find(kRule);
  ASSERT_NE(rule, std::string::npos) << screen;
  size_t lineStart = screen.rfind('\n', rule);
  EXPECT_NE(screen.substr(lineStart, rule - lineStart).find("\x1b[90m"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\x1b[37m  A"), std::string::npos) << screen;
}

// `secrets set NAME --stdin` at a terminal asks on standard error and reads
// one line without showing it; the value arrives whole.
TEST_F(SecretsE2E, SetStdinAtATerminalPromptsAndShowsNothing) {
  if (::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  const std::string sock = "orv-e2e-set-" + std::to_string(::getpid());
  const std::string tmux = "tmux -L " + sock + " -f /dev/null ";
  auto screen = [&] {
    std::string text;
    FILE* p = ::popen((tmux + "capture-pane -p").c_str(), "r");
    if (!p) return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    ::pclose(p);
    return text;
  };
  auto waitFor = [&](const std::string& what) {
    std::string text;
    for (int i = 0; i < 100 && text.find(what) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      text = screen();
    }
    return text;
  };
  std::string env;
  for (const auto& e : box_.environment({"TERM=xterm-256color"})) env += " '" + e + "'";
  box_.write("set.sh", "cd '" + box_.work + "' && env -i" + env + " '" ORV_BINARY
                       "' secrets set TYPED --stdin --allow-insecure; echo \"END $?\"; sleep 60\n");
  ASSERT_EQ(::system((tmux + "new-session -d -x 100 -y 24 'sh " + box_.path("set.sh") + "'").c_str()), 0);
  const std::string prompt = waitFor("Value for TYPED (not shown):");
  const std::string value = "s3cret \"quoted\" $HOME \\ \xc3\xa9";
  ::system((tmux + "send-keys -l '" + value + "'").c_str());
  ::system((tmux + "send-keys Enter").c_str());
  const std::string after = waitFor("END ");
  ::system((tmux + "kill-server 2>/dev/null").c_str());

  EXPECT_NE(prompt.find("Value for TYPED (not shown):"), std::string::npos) << prompt;
  EXPECT_NE(after.find("Set TYPED in development.\nEND 0"), std::string::npos) << after;
  EXPECT_EQ(after.find("s3cret"), std::string::npos) << "the value was shown:\n" << after;
  const auto state = server_.state();
  std::string stored;
  for (const auto& p : state.at("projects")) {
    for (const auto& e : p.at("envs")) {
      if (e.at("name") == "development" && e.at("secrets").contains("TYPED")) stored = e.at("secrets").at("TYPED");
    }
  }
  EXPECT_EQ(stored, value);
}

// A request loads libcurl's C library at run time, and no C++ runtime beside
// orv's own (sanitizer builds keep the shared runtime their interceptors expect).
TEST_F(SecretsE2E, RequestLoadsLibcurlAndNoSecondCxxRuntime) {
  auto r = box_.run({"secrets", "list", "--allow-insecure"}, {"LD_DEBUG=files"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("file=libcurl.so.4"), std::string::npos) << "LD_DEBUG gave no list to check";
  EXPECT_EQ(r.err.find("httplib"), std::string::npos);
  if (ORV_STATIC_RUNTIME) {
    EXPECT_EQ(r.err.find("libstdc++"), std::string::npos);
  }
}

}  // namespace
