// The environment on POSIX systems: environ as it is, names compared exactly.
#include "platform/environ.h"

extern char** environ;

namespace platform {

Environ Environ::current() {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return Environ(std::move(entries));
}

std::string envNameKey(std::string_view name) { return std::string(name); }

}  // namespace platform
