// Paths on Windows: either slash separates, and a root is a drive ("C:\\"),
// a share ("\\\\server\\share\\") or a lone separator.
#include "platform/wide_win32.h"

#include "platform/paths.h"

namespace platform {

using win::narrow;

char pathSeparator() { return '\\'; }

namespace {

bool isSep(char c) { return c == '\\' || c == '/'; }

// The root of a path: "C:\", "C:", "\\server\share\", "\" or "".
size_t rootLength(const std::string& p) {
  // A share root runs over the server name, its separator, the share name and one trailing
  // separator. "\\srv\share\x" gives 12, that is "\\srv\share\", while "\\srv" is all root.
  if (p.size() >= 2 && isSep(p[0]) && isSep(p[1])) {
    // \\server\share
    size_t i = 2;
    for (int part = 0; part < 2 && i <= p.size(); ++part) {
      while (i < p.size() && !isSep(p[i])) ++i;
      if (part == 0 && i < p.size()) ++i;
    }
    if (i < p.size()) ++i;
    return i;
  }
  // "C:\x" gives 3. "C:x" and "C:" give 2, a drive-relative root that does not end in a separator.
  if (p.size() >= 2 && p[1] == ':') return (p.size() >= 3 && isSep(p[2])) ? 3 : 2;
  if (!p.empty() && isSep(p[0])) return 1;
  return 0;
}

}  // namespace

std::string cleanPath(const std::string& in) {
  if (in.empty()) return ".";
  // cleanParts treats the root as rooted only when it ends in a separator, so "C:..\a" keeps its
  // "..".
  const size_t rootLen = rootLength(in);
  std::string root = in.substr(0, rootLen);
  // Slashes inside the root become backslashes: "//srv/share/x" cleans to "\\srv\share\x".
  for (char& c : root) {
    if (c == '/') c = '\\';
  }
  return cleanParts(std::move(root), std::string_view(in).substr(rootLen), "\\/", '\\');
}

std::string dirName(const std::string& p) {
  size_t rootLen = rootLength(p);
  auto pos = p.find_last_of("\\/");
  // The case where the last separator lies inside the root, short of its end: "\\srv\share" yields
  // the root itself. With no separator, a root-less name yields "." and "C:a" yields "C:".
  if (pos == std::string::npos || pos + 1 < rootLen) {
    return rootLen ? cleanPath(p.substr(0, rootLen)) : ".";
  }
  // Here the last separator is the root's own final one: "C:\a" yields "C:\".
  if (pos < rootLen) return cleanPath(p.substr(0, rootLen));
  return cleanPath(p.substr(0, pos + 1));
}

errs::Result<std::string> currentDir() {
  // Asked with no buffer, the call returns the length the directory needs, counting its
  // terminator.
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring buf(n, L'\0');
  DWORD got = ::GetCurrentDirectoryW(n, buf.data());
  // A result of n or more means the buffer was too small on the second call, because the directory
  // grew in between.
  if (got == 0 || got >= n) return errs::fail("getwd: " + win::errorText(::GetLastError()));
  // Removes the terminator, which the successful call does not count.
  buf.resize(got);
  return narrow(buf);
}

errs::Result<std::string> homeDir(const Environ& env) {
  std::string home = env.get("USERPROFILE");
  if (home.empty()) return errs::fail("%userprofile% is not defined");
  return home;
}

errs::Result<std::string> cacheDir(const Environ& env) {
  const std::string local = env.get("LOCALAPPDATA");
  if (local.empty()) return errs::fail("%localappdata% is not defined");
  // Gives "%LOCALAPPDATA%\orv\cache", cleaned.
  return joinPath(joinPath(local, "orv"), "cache");
}

}  // namespace platform
