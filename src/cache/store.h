// The directory of cached copies: one file per origin, project and
// environment (cache/copy_file.h), the directory owner-only (0700) and each
// file owner-only (0600), written by replacement (a temporary file, flushed,
// renamed over the old one; a symbolic link at the name is replaced, never
// written through).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cache/copy_file.h"
#include "errs/error.h"
#include "platform/environ.h"

namespace cache {

// What looking for a copy found.
struct Lookup {
  enum class State {
    None,        // no copy for this scope
    Unreadable,  // a file that did not open (and was deleted)
    Found,
  };
  State state = State::None;
  Copy copy;           // Found
  std::string reason;  // Unreadable: why, in a few words
};

class Store {
 public:
  explicit Store(std::string dir) : dir_(std::move(dir)) {}
  // The user's cache directory (platform::cacheDir).
  static errs::Result<Store> forUser(const platform::Environ& env);

  const std::string& dir() const { return dir_; }

  // Seals the copy and puts it in place of the scope's older one.
  errs::Status save(const Scope& scope, std::string_view token, const Copy& copy) const;
  // The scope's copy. A file that does not open with this token, or is not a
  // copy at all, is deleted and reported Unreadable.
  Lookup load(const Scope& scope, std::string_view token) const;
  // Deletes the scope's copy, if any.
  void remove(const Scope& scope) const;
  // Deletes every copy sealed with the token.
  void removeSealedWith(std::string_view token) const;
  // Deletes every copy and every temporary file left by a save.
  errs::Status removeAll() const;

 private:
  std::string dir_;
};

}  // namespace cache
