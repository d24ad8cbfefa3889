// init and envs end to end: the built binary against orv-devserver, and the
// picker driven in a real terminal (a tmux pane) with real key presses.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

const char* kSeed = R"({
  "projects": [
    {"id": "p1", "slug": "web", "envs": [{"name": "development", "secrets": {"A": "1", "B": "2", "C": "3"}},
                                         {"name": "production", "secrets": {"A": "1", "B": "2", "C": "3", "D": "4", "E": "5"}}]},
    {"id": "p2", "slug": "api", "envs": [{"name": "development", "secrets": {}},
                                         {"name": "production", "secrets": {"K": "v"}},
                                         {"name": "staging", "secrets": {}}]},
    {"id": "p3", "slug": "docs", "envs": []}
  ],
  "tokens": [{"token": "tok-rw"}]
})";

// Five projects, for paging: p5 has a single environment.
const char* kFiveSeed = R"({
  "projects": [
    {"id": "p1", "slug": "one", "envs": [{"name": "development", "secrets": {}}]},
    {"id": "p2", "slug": "two", "envs": [{"name": "development", "secrets": {}}]},
    {"id": "p3", "slug": "three", "envs": [{"name": "development", "secrets": {}}]},
    {"id": "p4", "slug": "four", "envs": [{"name": "development", "secrets": {}}]},
    {"id": "p5", "slug": "five", "envs": [{"name": "live", "secrets": {"X": "1"}}]}
  ],
  "tokens": [{"token": "tok-rw"}]
})";

std::string orvfile(const std::string& project, const std::string& env, const std::string& url) {
  return "project = \"" + project + "\"\ndefaultEnv = \"" + env + "\"\napiURL = \"" + url + "\"\n";
}

// ---- without a terminal ----------------------------------------------------------

TEST(SetupE2E, InitTakesTheOnlyProjectAndEnvironment) {
  e2e::DevServer server(R"({"projects":[{"id":"p1","slug":"web","envs":[{"name":"development","secrets":{"A":"1"}}]}],
                            "tokens":[{"token":"tok-rw"}]})");
  e2e::Sandbox box;
  box.saveToken("tok-rw", server.url());
  // The trailing slash is dropped from requests but kept in the file.
  auto r = box.run({"init", "--api-url", server.url() + "/", "--allow-insecure"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Using project: web\nUsing environment: development\nInitialized. .orvfile created.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(box.read(".orvfile"), orvfile("p1", "development", server.url() + "/"));

  // The new binding works for the other commands.
  r = box.run({"envs", "--allow-insecure"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "* development  (1 secrets)\n");
}

TEST(SetupE2E, InitFailures) {
  e2e::DevServer server(kSeed);
  e2e::Sandbox box;

  auto r = box.run({"init", "--api-url", server.url(), "--allow-insecure"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Not authenticated. Run orv login.\n");

  box.saveToken("tok-rw", server.url());
  // Several projects need the picker, which needs a terminal: a clear failure
  // at once, never a wait.
  r = box.run({"init", "--api-url", server.url(), "--allow-insecure"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "cannot run the picker: standard input is not a terminal (--project ID and --default-env NAME bind "
            "without the picker)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(box.exists(".orvfile"));

  box.saveToken("tok-unknown", server.url());
  r = box.run({"init", "--api-url", server.url(), "--allow-insecure"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "not authenticated. Run orv login\n");

  r = box.run({"init", "--api-url", server.url()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "insecure base URL rejected (use --allow-insecure to override): " + server.url() + "\n");
}

TEST(SetupE2E, InitWithoutProjects) {
  e2e::DevServer server(R"({"projects":[],"tokens":[{"token":"tok-rw"}]})");
  e2e::Sandbox box;
  box.saveToken("tok-rw", server.url());
  auto r = box.run({"init", "--api-url", server.url(), "--allow-insecure"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: no projects found. Create one in the Orv dashboard first\n", 0), 0u) << r.err;
  EXPECT_FALSE(box.exists(".orvfile"));
}

TEST(SetupE2E, EnvsPlainAndColoured) {
  e2e::DevServer server(kSeed);
  e2e::Sandbox box;
  box.saveToken("tok-rw", server.url());
  box.bind("p1", "development", server.url());

  auto r = box.run({"envs", "--allow-insecure"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "* development  (3 secrets)\n  production  (5 secrets)\n");

  // --env does not move the marker; CLICOLOR_FORCE colours a pipe.
  r = box.run({"envs", "--allow-insecure", "--env", "production"}, {"CLICOLOR_FORCE=1", "CI", "NO_COLOR"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\x1b[1;92m* development\x1b[0m  \x1b[90m(3 secrets)\x1b[0m\n"
            "\x1b[37m  production\x1b[0m  \x1b[90m(5 secrets)\x1b[0m\n");

  // CI turns colour off again.
  r = box.run({"envs", "--allow-insecure"}, {"CLICOLOR_FORCE=1", "CI=true"});
  EXPECT_EQ(r.out, "* development  (3 secrets)\n  production  (5 secrets)\n");

  // No environments: nothing at all.
  box.bind("p3", "development", server.url());
  r = box.run({"envs", "--allow-insecure"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

// ---- in a terminal ------------------------------------------------------------

std::string findTmux() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::string p = std::string(dir) + "/tmux";
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// One tmux server with one 80x30 pane running a command; the pane stays
// after the command ends, reporting its exit status and whether the
// terminal's settings came back as they were.
class Pane {
 public:
  // With jobControl the command is typed into an interactive shell, which
  // runs it as a job of its own (one that can be stopped and continued).
  Pane(const e2e::Sandbox& box, const std::vector<std::string>& args, bool jobControl = false)
      : tmux_(findTmux()), socket_(dir_.path() + "/tmux.sock") {
    std::string cmd = "env -i";
    for (const auto& e : box.environment({})) cmd += " " + shellQuote(e);
    cmd += " " + shellQuote(ORV_BINARY);
    for (const auto& a : args) cmd += " " + shellQuote(a);
    if (jobControl) {
      tmux({"new-session", "-d", "-x", "80", "-y", "30", "-s", "t", "bash --norc --noprofile --noediting -i"});
      keys({"cd " + shellQuote(box.work) + " && " + cmd + "; echo \"[exit=$?]\"", "Enter"});
      return;
    }
    std::string script = "cd " + shellQuote(box.work) + " && s=$(stty -g) && " + cmd +
                         "; rc=$?; echo \"[exit=$rc]\"; "
                         "if [ \"$(stty -g)\" = \"$s\" ]; then echo '[tty restored]'; else echo '[tty changed]'; fi; "
                         "exec sleep 600";
    tmux({"new-session", "-d", "-x", "80", "-y", "30", "-s", "t", "/bin/sh -c " + shellQuote(script)});
  }
  ~Pane() {
    try {
      tmux({"kill-server"});
    } catch (...) {
    }
  }

  std::string capture() { return tmux({"capture-pane", "-p", "-t", "t"}); }
  void keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args{"send-keys", "-t", "t"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
  }
  // Waits until the screen shows text; returns the screen.
  std::string waitFor(const std::string& text, int timeoutMs = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string screen;
    while (std::chrono::steady_clock::now() < until) {
      screen = capture();
      if (screen.find(text) != std::string::npos) return screen;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the screen never showed " << text << "; it shows:\n" << screen;
    return screen;
  }
  // Presses keys and waits for the screen to show text.
  std::string press(const std::vector<std::string>& k, const std::string& text) {
    keys(k);
    return waitFor(text);
  }
  // The screen's lines, without the trailing empty ones.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::istringstream in(capture());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  }
  // The pane's terminal device.
  std::string tty() {
    std::string t = tmux({"display-message", "-p", "-t", "t", "#{pane_tty}"});
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
  }
  // The process running in the pane (the orv child of the pane's shell).
  pid_t orvPid() {
    std::string shellPid = tmux({"display-message", "-p", "-t", "t", "#{pane_pid}"});
    while (!shellPid.empty() && shellPid.back() == '\n') shellPid.pop_back();
    std::ifstream in("/proc/" + shellPid + "/task/" + shellPid + "/children");
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

 private:
  std::string tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"-S", socket_, "-f", "/dev/null"});
    e2e::Process p({tmux_, args, {"PATH=/usr/bin:/bin", "TERM=xterm-256color"}, "", false, ""});
    auto r = p.wait("", 10000);
    if (r.status != 0) throw std::runtime_error("tmux " + args[4] + " failed: " + r.err);
    return r.out;
  }

  e2e::TempDir dir_;
  std::string tmux_, socket_;
};

class PickerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (findTmux().empty()) GTEST_SKIP() << "tmux is not installed (scripts/bootstrap installs it)";
    box_.saveBareToken("tok-rw");
  }
  std::vector<std::string> initArgs(const e2e::DevServer& s) {
    return {"init", "--api-url", s.url(), "--allow-insecure"};
  }
  e2e::Sandbox box_;
};

TEST_F(PickerE2E, ChoosesProjectAndEnvironmentWithDownAndEnter) {
  e2e::DevServer server(kSeed);
  Pane pane(box_, initArgs(server));
  auto screen = pane.waitFor("Select a project");
  // The ID is the row's title, the slug below it; two rows fit one page.
  auto lines = pane.lines();
  ASSERT_GE(lines.size(), 15u) << screen;
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "  Select a project");
  EXPECT_EQ(lines[3], "\u2502 p1");
  EXPECT_EQ(lines[4], "\u2502 web");
  EXPECT_EQ(lines[6], "  p2");
  EXPECT_EQ(lines[7], "  api");
  EXPECT_EQ(lines[9], "  p3");
  EXPECT_EQ(lines[10], "  docs");
  EXPECT_EQ(lines[12], "") << "no page dots for one page";
  EXPECT_EQ(lines[14], "  \u2191/k up \u2022 \u2193/j down \u2022 q quit \u2022 ? more");

  screen = pane.press({"Down"}, "\u2502 api");
  screen = pane.press({"Enter"}, "Select default environment");
  lines = pane.lines();
  // The project picker was erased: the environment picker takes its place.
  EXPECT_EQ(lines[1], "  Select default environment");
  EXPECT_EQ(lines[3], "\u2502 development");
  EXPECT_EQ(lines[4], "\u2502 0 secrets");
  EXPECT_EQ(lines[6], "  production");
  EXPECT_EQ(lines[7], "  1 secrets");
  EXPECT_EQ(lines[9], "  staging");

  pane.press({"j", "Enter"}, "[tty restored]");
  lines = pane.lines();
  ASSERT_EQ(lines.size(), 3u) << pane.capture();
  EXPECT_EQ(lines[0], "Initialized. .orvfile created.");
  EXPECT_EQ(lines[1], "[exit=0]");
  EXPECT_EQ(box_.read(".orvfile"), orvfile("p2", "production", server.url()));
}

TEST_F(PickerE2E, QuitLeavesNoTraceAndNoFile) {
  for (const char* key : {"q", "C-c"}) {
    e2e::DevServer server(kSeed);
    Pane pane(box_, initArgs(server));
    pane.waitFor("Select a project");
    pane.press({"Down", key}, "[tty restored]");
    auto lines = pane.lines();
    ASSERT_EQ(lines.size(), 3u) << key << "\n" << pane.capture();
    EXPECT_EQ(lines[0], "no selection made") << key;
    EXPECT_EQ(lines[1], "[exit=1]") << key;
    EXPECT_FALSE(box_.exists(".orvfile")) << key;
  }
}

TEST_F(PickerE2E, EscLeavesTheListWithoutItsHelpLine) {
  e2e::DevServer server(kSeed);
  Pane pane(box_, initArgs(server));
  pane.waitFor("Select a project");
  pane.press({"Escape"}, "[tty restored]");
  auto lines = pane.lines();
  ASSERT_GE(lines.size(), 17u) << pane.capture();
  EXPECT_EQ(lines[1], "  Select a project");
  EXPECT_EQ(lines[3], "\u2502 p1");
  EXPECT_EQ(lines[13], "");
  EXPECT_EQ(lines[14], "no selection made") << "the help line is gone, the message takes its place";
  EXPECT_EQ(lines[15], "[exit=1]");
  EXPECT_FALSE(box_.exists(".orvfile"));
}

TEST_F(PickerE2E, PagesFiveRows) {
  e2e::DevServer server(kFiveSeed);
  Pane pane(box_, initArgs(server));
  pane.waitFor("Select a project");
  auto lines = pane.lines();
  EXPECT_EQ(lines[9], "  p3");
  EXPECT_EQ(lines[12], "  \u2022\u2022");

  // Down from a page's last row opens the next page.
  pane.press({"Down", "Down", "Down"}, "\u2502 p4");
  lines = pane.lines();
  EXPECT_EQ(lines[6], "  p5");
  EXPECT_EQ(lines[9], "");

  // Home, then right from the third row: the second page is shorter.
  pane.press({"Home"}, "\u2502 p1");
  pane.press({"Down", "Down", "Right"}, "\u2502 p5");
  pane.press({"Left"}, "\u2502 p2");

  // The full help leaves room for one row per page.
  pane.press({"?"}, "close help");
  lines = pane.lines();
  EXPECT_EQ(lines[3], "\u2502 p2");
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(lines[7], "  \u2022\u2022\u2022\u2022\u2022");
  pane.press({"?"}, "? more");

  // "/" does nothing; End and Enter choose the last row.
  pane.keys({"/"});
  pane.press({"End"}, "\u2502 p5");
  pane.press({"Enter"}, "[tty restored]");
  lines = pane.lines();
  ASSERT_EQ(lines.size(), 4u) << pane.capture();
  EXPECT_EQ(lines[0], "Using environment: live");
  EXPECT_EQ(lines[1], "Initialized. .orvfile created.");
  EXPECT_EQ(lines[2], "[exit=0]");
  EXPECT_EQ(box_.read(".orvfile"), orvfile("p5", "live", server.url()));
}

TEST_F(PickerE2E, ASignalRestoresTheTerminal) {
  e2e::DevServer server(kSeed);
  Pane pane(box_, initArgs(server));
  pane.waitFor("Select a project");
  pid_t pid = pane.orvPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  auto screen = pane.waitFor("[tty restored]");
  EXPECT_NE(screen.find("[exit=143]"), std::string::npos) << screen;
  EXPECT_FALSE(box_.exists(".orvfile"));
}

// Whether the terminal is in canonical (line) mode, as stty reports it.
bool canonical(const std::string& tty) {
  e2e::Process p({"/bin/stty", {"-a", "-F", tty}, {"PATH=/usr/bin:/bin"}, "", false, ""});
  auto r = p.wait("", 10000);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.find("-icanon") == std::string::npos;
}

char processState(pid_t pid) {
  std::string stat;
  try {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    // A process that ends between the open and the read fails the read
    // (ESRCH), which the stream library reports by throwing: it is gone.
    return '?';
  }
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

template <class F>
bool eventually(F f) {
  for (int i = 0; i < 200; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_F(PickerE2E, AStopRestoresTheTerminalAndFgResumesThePicker) {
  e2e::DevServer server(kSeed);
  Pane pane(box_, initArgs(server), /*jobControl=*/true);
  pane.waitFor("Select a project");
  const std::string tty = pane.tty();
  pid_t pid = pane.orvPid();
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(canonical(tty)) << "the picker reads keys in raw mode";

  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(eventually([&] { return processState(pid) == 'T'; })) << "stopped";
  pane.waitFor("Stopped");
  EXPECT_TRUE(canonical(tty));

  pane.keys({"fg", "Enter"});
  EXPECT_TRUE(eventually([&] { return !canonical(tty); })) << "raw mode again after continuing";
  pane.press({"Down", "Enter"}, "Select default environment");
  // The shell went on when the job stopped, so the end shows only the message.
  auto screen = pane.press({"q"}, "no selection made");
  EXPECT_GT(screen.find("no selection made"), screen.find("fg")) << screen;
  EXPECT_TRUE(eventually([&] { return processState(pid) == '?'; })) << "ended";
  EXPECT_TRUE(canonical(tty));
  EXPECT_FALSE(box_.exists(".orvfile"));
}

// Where the system discards the stop (an orphaned process group), the picker
// must go on in raw mode rather than be left reading a cooked terminal.
TEST_F(PickerE2E, ADiscardedStopLeavesThePickerWorking) {
  e2e::DevServer server(kSeed);
  Pane pane(box_, initArgs(server));
  pane.waitFor("Select a project");
  const std::string tty = pane.tty();
  pid_t pid = pane.orvPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(eventually([&] { return processState(pid) != 'T' && !canonical(tty); }));
  pane.press({"Down", "Enter"}, "Select default environment");
  pane.press({"Enter"}, "[tty restored]");
  EXPECT_EQ(box_.read(".orvfile"), orvfile("p2", "development", server.url()));
}

}  // namespace
