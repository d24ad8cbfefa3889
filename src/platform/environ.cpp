#include "platform/platform.h"

namespace platform {

namespace {
bool entryHasName(const std::string& entry, const std::string& name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}
}  // namespace

std::optional<std::string> Environ::lookup(const std::string& name) const {
  // The last entry of a name wins, as getenv would see after a set.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (entryHasName(*it, name)) return it->substr(name.size() + 1);
  }
  return std::nullopt;
}

void Environ::set(const std::string& name, const std::string& value) {
  for (auto& e : entries_) {
    if (entryHasName(e, name)) {
      e = name + "=" + value;
      return;
    }
  }
  entries_.push_back(name + "=" + value);
}

void Environ::unset(const std::string& name) {
  std::erase_if(entries_, [&](const std::string& e) { return entryHasName(e, name); });
}

}  // namespace platform
