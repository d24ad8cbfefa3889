// POSIX (Linux and macOS) implementations of the platform interfaces.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/platform.h"
#include "platform/paths.h"

// POSIX defines environ, but no standard header declares it.
extern char** environ;

namespace platform {

Environ Environ::current() {
  std::vector<std::string> entries;
  // A null environ gives an empty snapshot; entries keep the system's order.
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return Environ(std::move(entries));
}

// Names are case-sensitive here: "Path" and "PATH" are two variables.
std::string envNameKey(std::string_view name) { return std::string(name); }

std::vector<std::string> arguments(int argc, char** argv) {
  // Drops the program name; an argc of 0 or 1 gives no words.
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

// Streams are byte streams here already.
void setUpStandardStreams() {}

char pathSeparator() { return '/'; }

std::string cleanPath(const std::string& p) {
  if (p.empty()) return ".";
  // The leading "/" of p becomes an empty first part, which cleanParts drops.
  return cleanParts(p[0] == '/' ? "/" : "", p, "/", '/');
}

std::string dirName(const std::string& p) {
  auto pos = p.find_last_of('/');
  if (pos == std::string::npos) return ".";
  // Keeping the slash makes "/a" yield "/" rather than "".
  return cleanPath(p.substr(0, pos + 1));
}

errs::Result<std::string> currentDir() {
  std::string buf(PATH_MAX, '\0');
  if (!::getcwd(buf.data(), buf.size())) {
    return errs::fail(std::string("getwd: ") + std::strerror(errno));
  }
  // getcwd fails when the path is longer than PATH_MAX; on success the buffer is cut at the NUL.
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

errs::Result<std::string> homeDir(const Environ& env) {
  std::string home = env.get("HOME");
  if (home.empty()) return errs::fail("$HOME is not defined");
  return home;
}

errs::Result<std::string> cacheDir(const Environ& env) {
  // A relative XDG_CACHE_HOME is ignored, as the base-directory rules say.
  const std::string xdg = env.get("XDG_CACHE_HOME");
  // Only an absolute XDG_CACHE_HOME is used; any other value falls back to $HOME/.cache.
  if (!xdg.empty() && xdg[0] == '/') return joinPath(xdg, "orv");
  auto home = homeDir(env);
  // Passes on homeDir's failure unchanged.
  if (!home) return home;
  return joinPath(joinPath(*home, ".cache"), "orv");
}

// isatty returns 1 only for a terminal, so any other result counts as not a terminal.
bool isTerminal(int fd) { return ::isatty(fd) == 1; }

// The desktop-start check exists on Windows only.
bool startedFromDesktop() { return false; }

uint32_t randomU32() {
  // Being static, the device is set up once, on the first call, and C++ makes that first
  // initialisation thread-safe.
  static std::random_device rd;
  return static_cast<uint32_t>(rd());
}

}  // namespace platform
