// POSIX (Linux and macOS) implementations of the platform interfaces.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "platform/platform.h"

extern char** environ;

namespace platform {

Environ Environ::current() {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return Environ(std::move(entries));
}

char pathSeparator() { return '/'; }

std::string cleanPath(const std::string& p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back("..");
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  return cleanPath(a + "/" + b);
}

std::string dirName(const std::string& p) {
  auto pos = p.find_last_of('/');
  if (pos == std::string::npos) return ".";
  return cleanPath(p.substr(0, pos + 1));
}

errs::Result<std::string> currentDir() {
  std::string buf(PATH_MAX, '\0');
  if (!::getcwd(buf.data(), buf.size())) {
    return errs::fail(std::string("getwd: ") + std::strerror(errno));
  }
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

errs::Result<std::string> homeDir(const Environ& env) {
  std::string home = env.get("HOME");
  if (home.empty()) return errs::fail("$HOME is not defined");
  return home;
}

errs::Result<std::string> executableDir() {
#if defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return errs::fail("cannot find the executable's path");
  char real[PATH_MAX];
  if (!::realpath(path.c_str(), real)) return errs::fail("cannot find the executable's path");
  return dirName(real);
#else
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return errs::fail(std::string("cannot find the executable's path: ") + std::strerror(errno));
  buf[n] = '\0';
  return dirName(buf);
#endif
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

// The desktop-start check exists on Windows only.
bool startedFromDesktop() { return false; }

uint32_t randomU32() {
  static std::random_device rd;
  return static_cast<uint32_t>(rd());
}

errs::Result<void*> loadSymbol(const std::string& modulePath, const std::string& symbol) {
  // Lazy binding, as at program start: functions of the TLS and Kerberos
  // libraries that a request never calls are not looked up.
  void* handle = ::dlopen(modulePath.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return errs::fail(std::string("cannot load ") + modulePath + ": " + (why ? why : "unknown error"));
  }
  void* sym = ::dlsym(handle, symbol.c_str());
  if (!sym) return errs::fail("cannot find " + symbol + " in " + modulePath);
  return sym;
}

std::string moduleFileName(const std::string& base) { return base + ".so"; }

}  // namespace platform
