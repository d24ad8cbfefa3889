#include "platform/environ.h"

namespace platform {

namespace {
// The name part of an entry. On Windows the per-drive entries ("=C:=C:\x")
// start with '=', which belongs to their name.
std::string_view entryName(std::string_view entry) {
  size_t eq = entry.find('=', entry.empty() ? 0 : 1);
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

bool entryHasName(const std::string& entry, const std::string& key) {
  return entry.find('=', entry.empty() ? 0 : 1) != std::string::npos && envNameKey(entryName(entry)) == key;
}
}  // namespace

std::optional<std::string> Environ::lookup(const std::string& name) const {
  const std::string key = envNameKey(name);
  // The last entry of a name wins, as getenv would see after a set.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (entryHasName(*it, key)) return it->substr(entryName(*it).size() + 1);
  }
  return std::nullopt;
}

void Environ::set(const std::string& name, const std::string& value) {
  const std::string key = envNameKey(name);
  for (auto& e : entries_) {
    if (entryHasName(e, key)) {
      e = name + "=" + value;
      return;
    }
  }
  entries_.push_back(name + "=" + value);
}

void Environ::unset(const std::string& name) {
  const std::string key = envNameKey(name);
  std::erase_if(entries_, [&](const std::string& e) { return entryHasName(e, key); });
}

}  // namespace platform
