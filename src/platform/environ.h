// The process environment: a snapshot of its NAME=value entries, looked up
// and changed by name as the system compares names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A snapshot of the process environment, in the order the OS gives it.
class Environ {
 public:
  Environ() = default;
  explicit Environ(std::vector<std::string> entries) : entries_(std::move(entries)) {}
  static Environ current();

  // Names compared as the system does (envNameKey).
  std::optional<std::string> lookup(const std::string& name) const;
  std::string get(const std::string& name) const { return lookup(name).value_or(""); }
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

// The form of a variable name under which the system treats names as equal:
// the name itself on POSIX, its upper-case form on Windows, where names differ
// only in letter case name one variable.
std::string envNameKey(std::string_view name);

}  // namespace platform
