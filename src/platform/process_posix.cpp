// Starting programs: the browser, and the program of `run`.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "platform/process.h"

extern char** environ;

namespace platform {

namespace {

// SIGXFSZ as this process was started with it.
struct sigaction startupXfsz {};
bool xfszChanged = false;

// The core-file limit as this process was started with it.
struct rlimit startupCore {};
bool coreChanged = false;

void ignoreXfsz() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

// A core dump of this process would hold the token and the secrets in the
// clear: none is written. The soft limit goes to 0 (the hard one stays, so
// the program `run` starts can have its limit back), and on Linux the process
// is also marked not dumpable, which a dump handler behind a pipe honours too
// and an exec undoes for the new program.
void disableCoreDumps() {
  struct rlimit none {};
  if (::getrlimit(RLIMIT_CORE, &startupCore) == 0) {
    none.rlim_max = startupCore.rlim_max;
    coreChanged = ::setrlimit(RLIMIT_CORE, &none) == 0;
  }
#if defined(__linux__)
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

}  // namespace

void initProcess() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  xfszChanged = ::sigaction(SIGXFSZ, &ignore, &startupXfsz) == 0;
  disableCoreDumps();
}

errs::Status openBrowser(const std::string& url, const Environ& env) {
  std::string program = env.get("BROWSER");
  if (program.empty()) {
#if defined(__APPLE__)
    program = "open";
#else
    program = "xdg-open";
#endif
  }
  auto path = findProgram(program, env);
  if (!path) return errs::fail(program + " was not found");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own: the browser outlives us and ignores our Ctrl-C.
  short flags = POSIX_SPAWN_SETSID;
  sigset_t defaults;
  sigemptyset(&defaults);
  if (xfszChanged && startupXfsz.sa_handler == SIG_DFL) {
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    flags |= POSIX_SPAWN_SETSIGDEF;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> args{program, url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envEntries = env.entries();
  std::vector<char*> envp;
  for (auto& e : envEntries) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return errs::fail("cannot start " + program + ": " + std::strerror(spawned));

  // An opener such as xdg-open hands the address on and ends at once; one
  // that fails ends as quickly. A browser started directly runs on.
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return {};
    if (std::chrono::steady_clock::now() >= until) {
      // Reaped by a thread of its own when it ends, so that no defunct
      // child is left while the login waits.
      std::thread([pid] {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
      }).detach();
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return errs::fail(program + " exited with status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return errs::fail(program + " was ended by signal " + std::to_string(WTERMSIG(status)));
  return {};
}

namespace {
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}
}  // namespace

errs::Result<std::string> findProgram(const std::string& word, const Environ& env) {
  if (word.empty()) return errs::fail("the program's name is empty");
  if (word.find('/') != std::string::npos) {
    if (isExecutableFile(word)) return word;
    struct stat st {};
    if (::stat(word.c_str(), &st) != 0) return errs::fail(std::string(std::strerror(errno)));
    return errs::fail("not an executable file");
  }
  std::string pathVar = env.get("PATH");
  size_t i = 0;
  while (i <= pathVar.size()) {
    size_t j = pathVar.find(':', i);
    if (j == std::string::npos) j = pathVar.size();
    std::string dir = pathVar.substr(i, j - i);
    // Empty and relative entries would search the working directory: skipped.
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = dir + "/" + word;
      if (isExecutableFile(candidate)) return candidate;
    }
    i = j + 1;
  }
  return errs::fail("not found in PATH");
}

errs::Error execProgram(const std::string& path, const std::vector<std::string>& argvIn,
                        const std::vector<std::string>& envIn) {
  std::vector<std::string> args = argvIn;
  std::vector<std::string> envEntries = envIn;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envEntries) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The program gets SIGXFSZ and the core-file limit as we were given them
  // (an ignored signal would stay ignored across the exec).
  if (xfszChanged) ::sigaction(SIGXFSZ, &startupXfsz, nullptr);
  if (coreChanged) ::setrlimit(RLIMIT_CORE, &startupCore);
  ::execve(path.c_str(), argv.data(), envp.data());
  const int err = errno;
  if (xfszChanged) ignoreXfsz();
  disableCoreDumps();
  return errs::Error(std::strerror(err));
}

}  // namespace platform
