// End-to-end test harness: the built `orv` binary run in a throw-away home
// and working directory against a real `orv-devserver` on a loopback port.
//
//   e2e::DevServer server(R"({"projects":[...],"tokens":[{"token":"tok-rw"}]})");
//   e2e::Sandbox box;
//   box.saveToken("tok-rw", server.url());
//   box.bind("p1", "development", server.url());
//   auto r = box.run({"secrets", "list", "--allow-insecure"});
//   EXPECT_EQ(r.status, 0) << r.err;
//
// Failures to set things up (no server binary, a server that does not come
// up, a file that cannot be written) throw std::runtime_error, which fails
// the test with its message.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace e2e {

struct RunResult {
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;   // the terminating signal, or 0
  std::string out, err;
};

using support::TempDir;

// A started child process in its own process group, stdout and stderr piped
// (unless redirected to a file). The destructor kills the group and reaps it.
class Process {
 public:
  struct Options {
    std::string program;
    std::vector<std::string> args;  // without the program itself
    std::vector<std::string> env;   // the complete environment, NAME=value
    std::string cwd;                // empty: the test's own
    bool pipeStdin = false;         // otherwise stdin is /dev/null
    std::string stderrFile;         // non-empty: stderr goes to this file
  };
  explicit Process(const Options& opts);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // Next line of stdout without its line feed; throws after timeoutMs or at
  // end of output. Output read here is not returned again by wait().
  std::string readLine(int timeoutMs = 10000);
  // Sends a signal to the child (not its group).
  void kill(int sig);
  // Writes stdinData (when stdin is a pipe), closes stdin, collects the
  // output and reaps the child. After timeoutMs the group is killed with
  // SIGKILL (the result then shows signal 9).
  RunResult wait(const std::string& stdinData = "", int timeoutMs = 60000);
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string outBuf_, errBuf_;
};

// orv-devserver on 127.0.0.1 with an OS-chosen port, seeded from seedJson
// (the {"projects":[...],"tokens":[...]} document). The server also keeps
// its state in a file, which state() reads, so a test can check what a
// command changed. extraArgs may hold "--state", FILE to use an existing
// state file (which then wins over the seed), and "--auto-approve".
class DevServer {
 public:
  explicit DevServer(const std::string& seedJson, std::vector<std::string> extraArgs = {});
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  const std::string& url() const { return url_; }  // http://127.0.0.1:PORT
  int port() const { return port_; }
  // The server's current state document (same shape as the seed; "tokens"
  // also lists tokens issued by the sign-in page).
  nlohmann::json state() const;
  // Secrets of one environment, in the server's order.
  std::vector<std::pair<std::string, std::string>> secrets(const std::string& projectId,
                                                           const std::string& env) const;
  // What the server wrote to stderr so far.
  std::string log() const;
  // Stops the server with SIGTERM and returns how it ended (idempotent).
  RunResult stop();

 private:
  TempDir dir_;
  std::string statePath_, logPath_, url_;
  int port_ = 0;
  std::unique_ptr<Process> proc_;
  RunResult stopped_;
};

// A throw-away HOME and working directory for running the client.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::string home, work;  // absolute paths; both exist
  int timeoutMs = 60000;   // per run

  // Paths are relative to work unless absolute; parent directories are created.
  void write(const std::string& rel, const std::string& content);
  std::string read(const std::string& rel) const;
  bool exists(const std::string& rel) const;
  std::string path(const std::string& rel) const;
  // Names in work that a pull's temporary files carry (".env.tmp…").
  std::vector<std::string> tempFiles() const;

  // HOME/.orv/token holding exactly token (directory 0700, file 0600), and
  // beside it the record that it was issued for apiURL, as a login keeps it.
  void saveToken(const std::string& token, const std::string& apiURL);
  // The token alone, with no record of its origin (as written by hand).
  void saveBareToken(const std::string& token);
  // work/.orvfile in the three-line form the client writes.
  void bind(const std::string& project, const std::string& env, const std::string& apiURL);

  // The environment a run gets: HOME, PATH and then extraEnv. An entry
  // NAME=value sets or replaces; an entry NAME without "=" removes NAME.
  std::vector<std::string> environment(const std::vector<std::string>& extraEnv) const;

  // Runs ORV_BINARY with args in work (or work/subdir), stdin fed from
  // stdinData (or /dev/null when empty), and waits for it.
  RunResult run(std::vector<std::string> args, std::vector<std::string> extraEnv = {},
                const std::string& stdinData = "", const std::string& subdir = "");
  // Starts ORV_BINARY without waiting, for commands that wait on something
  // else (login). stdin is /dev/null.
  std::unique_ptr<Process> start(std::vector<std::string> args, std::vector<std::string> extraEnv = {},
                                 const std::string& subdir = "");

 private:
  TempDir dir_;
};

// The client the tests run: ORV_E2E_BINARY when set (an older build, to see a
// test fail before a change), else ORV_BINARY.
std::string orvBinary();

// Reads a whole file; throws when it cannot be read.
std::string readFile(const std::string& path);
// Writes a whole file (created 0644 unless mode is given); throws on failure.
void writeFile(const std::string& path, const std::string& content, int mode = 0644);

}  // namespace e2e
