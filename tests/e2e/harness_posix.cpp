/*
 * Runs child processes for end-to-end tests and prepares the files they read. Process forks a
 * program into its own process group, with stdout and stderr on non-blocking pipes (or stderr
 * appended to a file), and collects that output through poll and drain until the child exits or a
 * deadline passes. DevServer starts orv-devserver through Process, takes the first stdout line as
 * its URL and port, and stops it with SIGTERM. Sandbox creates a temporary home and work
 * directory, writes the token and .orvfile there, builds each run's environment and runs the
 * client through Process. readFile and writeFile are the file helpers the three classes share, and
 * they throw std::runtime_error on failure.
 */
#include "e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "config/orvfile.h"

namespace fs = std::filesystem;

namespace e2e {

namespace {

// The strerror text is appended only when errno is nonzero, so callers set errno to 0 before the
// failing step to keep an earlier, stale error out of the message.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + (errno ? std::string(": ") + std::strerror(errno) : std::string()));
}

using Clock = std::chrono::steady_clock;

// Clamps to 0 so that poll never gets a negative timeout, which would mean waiting forever, and so
// that callers can test for an expired deadline with == 0.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Takes the descriptor by reference and sets it to -1, so a second close does nothing and every
// "fd >= 0" test elsewhere means "still open".
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads what is available from fd into buf; closes fd at end of output.
void drain(int& fd, std::string& buf) {
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      buf.append(chunk, static_cast<size_t>(n));
      continue;
    }
    // On a non-blocking pipe, EAGAIN means nothing more for now and leaves the descriptor open. A
    // return of 0 (end of output) or any other error falls through and closes it.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    closeFd(fd);  // end of output or a read error
    return;
  }
}

// Without O_NONBLOCK, drain's read loop would block on an empty pipe instead of returning to poll
// and the deadline checks.
void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

void makeDirs(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw std::runtime_error("create " + dir + ": " + ec.message());
}

}  // namespace

// Binary mode returns the bytes unchanged, which the tests need when they search cache files for
// plain text.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& content, int mode) {
  errno = 0;
  // O_TRUNC replaces any earlier content. The mode applies only when the file is created and is
  // reduced by the process umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) fail("open " + path);
  size_t off = 0;
  // Loops because write may accept only part of the buffer, and retries after EINTR without
  // advancing.
  while (off < content.size()) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      fail("write " + path);
    }
    off += static_cast<size_t>(n);
  }
  // A failing close is reported too, because a write error can first surface there.
  if (::close(fd) != 0) fail("close " + path);
}

// ---- Process -------------------------------------------------------------------

Process::Process(const Options& o) {
  // argv[0] is also the path given to execve, which does no PATH search, so program must be a path
  // to the binary.
  std::vector<std::string> argvS{o.program};
  argvS.insert(argvS.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argvS) argv.push_back(a.data());
  argv.push_back(nullptr);
  // execve needs mutable char pointers, so the environment is copied into strings that live until
  // the exec.
  std::vector<std::string> envS = o.env;
  for (auto& e : envS) envp.push_back(e.data());
  envp.push_back(nullptr);

  int inP[2] = {-1, -1}, outP[2], errP[2] = {-1, -1};
  errno = 0;
  // O_CLOEXEC closes the original pipe ends at exec. The dup2 copies on 0, 1 and 2 do not carry
  // the flag and survive the exec.
  if (o.pipeStdin && ::pipe2(inP, O_CLOEXEC) != 0) fail("pipe");
  if (::pipe2(outP, O_CLOEXEC) != 0) fail("pipe");
  if (o.stderrFile.empty() && ::pipe2(errP, O_CLOEXEC) != 0) fail("pipe");
  int errFile = -1;
  if (!o.stderrFile.empty()) {
    errFile = ::open(o.stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (errFile < 0) fail("open " + o.stderrFile);
  }
  // /dev/null is opened even when stdin is piped; the parent closes it after the fork either way.
  int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  // In the child, setpgid(0, 0) starts a new group, so kill(-pid) later reaches the child and
  // everything it spawned.
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(o.pipeStdin ? inP[0] : devNull, 0);
    ::dup2(outP[1], 1);
    ::dup2(errFile >= 0 ? errFile : errP[1], 2);
    // The test binary may run with signals ignored or blocked; the child starts clean.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    // Between fork and exec only write and _exit are used. Exit status 127 marks a chdir or exec
    // failure, and the message goes to the child's stderr.
    if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) {
      const char msg[] = "harness: chdir failed\n";
      (void)!::write(2, msg, sizeof msg - 1);
      ::_exit(127);
    }
    ::execve(argv[0], argv.data(), envp.data());
    const char msg[] = "harness: exec failed\n";
    (void)!::write(2, msg, sizeof msg - 1);
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also from here, so the group exists before any kill
  pid_ = pid;
  // The parent closes its copies of the child's pipe ends. Otherwise read would never see end of
  // output on out_ or err_ after the child exits.
  if (devNull >= 0) ::close(devNull);
  if (errFile >= 0) ::close(errFile);
  if (o.pipeStdin) {
    ::close(inP[0]);
    in_ = inP[1];
    setNonBlocking(in_);
  }
  ::close(outP[1]);
  out_ = outP[0];
  setNonBlocking(out_);
  if (errP[0] >= 0) {
    ::close(errP[1]);
    err_ = errP[0];
    setNonBlocking(err_);
  }
}

// Kills the group and the child and then reaps it, retrying waitpid after EINTR. This covers a
// Process that is destroyed without wait().
Process::~Process() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int st;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  closeFd(in_);
  closeFd(out_);
  closeFd(err_);
}

void Process::kill(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

// Lines already buffered are returned before anything new is read. Each poll gets only the time
// left before the deadline, and stderr is drained in the same loop.
std::string Process::readLine(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (auto nl = outBuf_.find('\n'); nl != std::string::npos) {
      std::string line = outBuf_.substr(0, nl);
      outBuf_.erase(0, nl + 1);
      return line;
    }
    if (out_ < 0) throw std::runtime_error("end of output before a full line; got: " + outBuf_);
    const int left = msLeft(deadline);
    if (left == 0) throw std::runtime_error("timed out waiting for a line; got: " + outBuf_);
    pollfd p{out_, POLLIN, 0};
    ::poll(&p, 1, left);
    drain(out_, outBuf_);
    if (err_ >= 0) drain(err_, errBuf_);  // keep the child from blocking on stderr
  }
}

// Each round polls for up to 20 ms, feeds stdin, drains both pipes and checks for exit without
// blocking. Once the deadline passes, SIGKILL is sent to the group and the child on every round
// until waitpid sees the exit.
RunResult Process::wait(const std::string& stdinData, int timeoutMs) {
  RunResult r;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t written = 0;
  // With nothing to write, stdin is closed at once so the child reads end of input immediately.
  if (in_ >= 0 && stdinData.empty()) closeFd(in_);
  int status = 0;
  // When pid_ <= 0 (already waited), the loop only drains what is left and returns.
  bool exited = pid_ <= 0;
  Clock::time_point exitedAt{};
  for (;;) {
    std::vector<pollfd> fds;
    if (in_ >= 0) fds.push_back({in_, POLLOUT, 0});
    if (out_ >= 0) fds.push_back({out_, POLLIN, 0});
    if (err_ >= 0) fds.push_back({err_, POLLIN, 0});
    if (fds.empty() && exited) break;
    if (exited) {
      // A grandchild may hold the pipes open; stop reading soon after the exit.
      if (Clock::now() - exitedAt > std::chrono::milliseconds(300)) break;
    } else if (msLeft(deadline) == 0) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
    }
    if (!fds.empty()) ::poll(fds.data(), fds.size(), 20);
    else ::usleep(20000);
    if (in_ >= 0) {
      ssize_t n = ::write(in_, stdinData.data() + written, stdinData.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // Stdin is closed once all the data is written, or on an error other than EAGAIN or EINTR.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == stdinData.size()) closeFd(in_);
    }
    if (out_ >= 0) drain(out_, outBuf_);
    if (err_ >= 0) drain(err_, errBuf_);
    if (!exited) {
      pid_t w = ::waitpid(pid_, &status, WNOHANG);
      if (w == pid_) {
        exited = true;
        exitedAt = Clock::now();
        closeFd(in_);
      }
    }
  }
  if (pid_ > 0) {
    // A signalled child leaves status at -1 and sets signal instead, for example 9 after the
    // deadline kill.
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    // Nothing of the group may outlive the run.
    ::kill(-pid_, SIGKILL);
  }
  // Setting pid_ to -1 makes running() false and keeps the destructor from killing and reaping a
  // second time.
  pid_ = -1;
  closeFd(in_);
  closeFd(out_);
  closeFd(err_);
  // The buffers are moved into the result and then cleared, so a second wait() returns empty
  // output.
  r.out = std::move(outBuf_);
  r.err = std::move(errBuf_);
  outBuf_.clear();
  errBuf_.clear();
  return r;
}

// ---- DevServer -------------------------------------------------------------------

DevServer::DevServer(const std::string& seedJson, std::vector<std::string> extraArgs) {
  // ORV_DEVSERVER in the environment picks another build (a sanitized one, say).
  const char* override = std::getenv("ORV_DEVSERVER");
  // ORV_DEVSERVER is a build-time string. An empty value means the server was not built, and that
  // fails here before any process starts.
  const std::string program = override && *override ? override : ORV_DEVSERVER;
  if (program.empty()) throw std::runtime_error("orv-devserver is not built");
  const std::string seedPath = dir_.path() + "/seed.json";
  statePath_ = dir_.path() + "/state.json";
  logPath_ = dir_.path() + "/server.log";
  writeFile(seedPath, seedJson);
  Process::Options o;
  o.program = program;
  // A test may name its own state file (to restart on earlier state).
  for (size_t i = 0; i + 1 < extraArgs.size(); ++i) {
    if (extraArgs[i] == "--state") {
      statePath_ = extraArgs[i + 1];
      extraArgs.erase(extraArgs.begin() + static_cast<std::ptrdiff_t>(i), extraArgs.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      break;
    }
  }
  // "--port 0" lets the OS choose the port, and "--print-url" makes the server print the URL line
  // that readLine waits for below.
  o.args = {"--port", "0", "--print-url", "--seed", seedPath, "--state", statePath_};
  o.args.insert(o.args.end(), extraArgs.begin(), extraArgs.end());
  // The server gets only PATH from the test's environment.
  if (const char* path = std::getenv("PATH")) o.env.push_back(std::string("PATH=") + path);
  o.stderrFile = logPath_;
  proc_ = std::make_unique<Process>(o);
  try {
    // If no line arrives within 15 s, the error carries the server's stderr log to explain why.
    url_ = proc_->readLine(15000);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("orv-devserver did not start: ") + e.what() + "\n" + log());
  }
  const auto colon = url_.rfind(':');
  if (url_.rfind("http://127.0.0.1:", 0) != 0 || colon == std::string::npos)
    throw std::runtime_error("orv-devserver printed an unexpected address: " + url_);
  port_ = std::atoi(url_.c_str() + colon + 1);
}

DevServer::~DevServer() { stop(); }

// Once the server has stopped, running() is false and later calls return the stored result; the
// destructor relies on this.
RunResult DevServer::stop() {
  if (proc_ && proc_->running()) {
    proc_->kill(SIGTERM);
    stopped_ = proc_->wait("", 10000);
  }
  return stopped_;
}

nlohmann::json DevServer::state() const { return nlohmann::json::parse(readFile(statePath_)); }

std::vector<std::pair<std::string, std::string>> DevServer::secrets(const std::string& projectId,
                                                                    const std::string& env) const {
  // ordered_json keeps the file's key order, so the pairs come in the server's order. at() throws
  // if the document lacks a key.
  const auto doc = nlohmann::ordered_json::parse(readFile(statePath_));
  for (const auto& p : doc.at("projects")) {
    if (p.at("id") != projectId) continue;
    for (const auto& e : p.at("envs")) {
      if (e.at("name") != env) continue;
      std::vector<std::pair<std::string, std::string>> out;
      for (const auto& [k, v] : e.at("secrets").items()) out.emplace_back(k, v.get<std::string>());
      return out;
    }
  }
  throw std::runtime_error("no environment " + env + " in project " + projectId);
}

// Returns "" when the log cannot be read, so it can always be appended to an error message.
std::string DevServer::log() const {
  try {
    return readFile(logPath_);
  } catch (const std::exception&) {
    return "";
  }
}

// ---- Sandbox -------------------------------------------------------------------

Sandbox::Sandbox() {
  home = dir_.path() + "/home";
  work = dir_.path() + "/work";
  makeDirs(home);
  makeDirs(work);
}

Sandbox::~Sandbox() = default;

std::string Sandbox::path(const std::string& rel) const {
  // An absolute path passes through unchanged, and anything else is taken as relative to work.
  return !rel.empty() && rel[0] == '/' ? rel : work + "/" + rel;
}

void Sandbox::write(const std::string& rel, const std::string& content) {
  const std::string p = path(rel);
  makeDirs(fs::path(p).parent_path().string());
  writeFile(p, content);
}

std::string Sandbox::read(const std::string& rel) const { return readFile(path(rel)); }

std::vector<std::string> Sandbox::tempFiles() const {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(work)) {
    std::string name = e.path().filename().string();
    if (name.rfind(".env.tmp", 0) == 0) found.push_back(name);
  }
  return found;
}

bool Sandbox::exists(const std::string& rel) const {
  struct stat sb;
  // lstat makes a dangling symlink count as existing.
  return ::lstat(path(rel).c_str(), &sb) == 0;
}

// ORV_E2E_BINARY runs the tests against another build of orv (an older one,
// to see a test fail before a change).
std::string orvBinary() {
  const char* other = std::getenv("ORV_E2E_BINARY");
  return other && *other ? other : ORV_BINARY;
}

void Sandbox::saveBareToken(const std::string& token) {
  const std::string dir = home + "/.orv";
  errno = 0;
  // An existing directory is accepted. Any token-origin file is removed so that only the bare
  // token remains.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail("mkdir " + dir);
  std::filesystem::remove(dir + "/token-origin");
  writeFile(dir + "/token", token, 0600);
}

void Sandbox::saveToken(const std::string& token, const std::string& apiURL) {
  saveBareToken(token);
  // The origin line is read in any spelling; the address as the login had it.
  writeFile(home + "/.orv/token-origin", apiURL + "\n" + apiURL, 0600);
}

void Sandbox::bind(const std::string& project, const std::string& env, const std::string& apiURL) {
  // 0666 & ~0022 is 0644.
  writeFile(work + "/.orvfile", config::encode({project, env, apiURL}), 0666 & ~0022);
}

std::vector<std::string> Sandbox::environment(const std::vector<std::string>& extraEnv) const {
  // A run inherits only HOME and PATH, and extraEnv is applied on top in order.
  std::vector<std::string> env{"HOME=" + home};
  if (const char* p = std::getenv("PATH")) env.push_back(std::string("PATH=") + p);
  for (const auto& e : extraEnv) {
    // The match includes the "=", so "HOME" does not remove "HOMEX=...". For example,
    // "ORV_ENV=staging" replaces an earlier ORV_ENV entry, and a bare "ORV_ENV" removes it.
    const auto eq = e.find('=');
    const std::string name = e.substr(0, eq);
    std::erase_if(env, [&](const std::string& x) { return x.compare(0, name.size() + 1, name + "=") == 0; });
    if (eq != std::string::npos) env.push_back(e);
  }
  return env;
}

RunResult Sandbox::run(std::vector<std::string> args, std::vector<std::string> extraEnv,
                       const std::string& stdinData, const std::string& subdir) {
  Process::Options o;
  o.program = orvBinary();
  o.args = std::move(args);
  o.env = environment(extraEnv);
  o.cwd = subdir.empty() ? work : path(subdir);
  // Stdin is a pipe only when there is data to feed; otherwise it is /dev/null.
  o.pipeStdin = !stdinData.empty();
  Process p(o);
  return p.wait(stdinData, timeoutMs);
}

std::unique_ptr<Process> Sandbox::start(std::vector<std::string> args, std::vector<std::string> extraEnv,
                                        const std::string& subdir) {
  Process::Options o;
  o.program = orvBinary();
  o.args = std::move(args);
  o.env = environment(extraEnv);
  o.cwd = subdir.empty() ? work : path(subdir);
  // The caller owns the returned Process, and destroying it kills the client's whole group.
  return std::make_unique<Process>(o);
}

}  // namespace e2e
