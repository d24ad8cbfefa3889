// Paths on POSIX systems: "/" separates, "/" is the root.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/paths.h"

namespace platform {

char pathSeparator() { return '/'; }

std::string cleanPath(const std::string& p) {
  if (p.empty()) return ".";
  // Here rest is the whole path. Its leading "/" yields an empty first part that is dropped, so
  // "//a/./b/" cleans to "/a/b".
  return cleanParts(p[0] == '/' ? "/" : "", p, "/", '/');
}

std::string dirName(const std::string& p) {
  auto pos = p.find_last_of('/');
  // A name with no slash lies in the working directory.
  if (pos == std::string::npos) return ".";
  // The trailing slash is kept so that "/a" yields "/" rather than an empty string; "a/b" yields
  // "a".
  return cleanPath(p.substr(0, pos + 1));
}

errs::Result<std::string> currentDir() {
  // getcwd fails (ERANGE) when the directory is longer than PATH_MAX.
  std::string buf(PATH_MAX, '\0');
  if (!::getcwd(buf.data(), buf.size())) {
    return errs::fail(std::string("getwd: ") + std::strerror(errno));
  }
  // Cuts the buffer back to the text before its first NUL.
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
  if (!xdg.empty() && xdg[0] == '/') return joinPath(xdg, "orv");
  auto home = homeDir(env);
  // The failure is passed on with homeDir's message.
  if (!home) return home;
  return joinPath(joinPath(*home, ".cache"), "orv");
}

}  // namespace platform
