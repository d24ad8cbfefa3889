// Paths as each system spells them, and the directories orv keeps its files
// in. Path cleaning is the same on every system; the systems differ only in
// what a root looks like and which characters separate parts.
#pragma once

#include <string>
#include <string_view>

#include "errs/error.h"
#include "platform/environ.h"

namespace platform {

char pathSeparator();
std::string joinPath(const std::string& a, const std::string& b);  // cleaned
std::string cleanPath(const std::string& p);
std::string dirName(const std::string& p);                          // cleaned parent
errs::Result<std::string> currentDir();
// The user's home directory ("$HOME is not defined" when unset or empty).
errs::Result<std::string> homeDir(const Environ& env);
// orv's directory for cached data: $XDG_CACHE_HOME/orv (when that is an
// absolute path), else $HOME/.cache/orv; %LOCALAPPDATA%\orv\cache on Windows.
// Not created here.
errs::Result<std::string> cacheDir(const Environ& env);

// root followed by the parts of rest (split at any of separators), with empty
// parts and "." dropped and each ".." taking away the part before it. Below a
// root that ends in a separator ("/", "C:\") a leading ".." is dropped; with
// no such root it is kept. Parts are joined with sep; "." when nothing is left.
std::string cleanParts(std::string root, std::string_view rest, std::string_view separators, char sep);

}  // namespace platform
