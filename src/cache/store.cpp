/*
 * Keeps the sealed copies in one directory, naming each file with fileName(scope) and leaving
 * sealing, opening and token checks to sealCopy, openCopy and sealedWith. save computes the name
 * and seals first, then creates the directory and commits through a temporary file. load reads and
 * opens a copy, deleting files that do not open. The removal functions delete by scope, by token,
 * or every file whose name is 64 lowercase hex digits, alone or followed by ".tmp"; any other file
 * in the directory is left alone.
 */
#include "cache/store.h"

#include "platform/files.h"
#include "platform/paths.h"

namespace cache {

namespace {

constexpr size_t kNameSize = 64;  // SHA-256 in hexadecimal

bool startsWithCopyName(std::string_view name) {
  if (name.size() < kNameSize) return false;
  for (char c : name.substr(0, kNameSize)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool isCopyName(std::string_view name) { return name.size() == kNameSize && startsWithCopyName(name); }

// What a save that did not finish leaves behind.
bool isTempName(std::string_view name) { return startsWithCopyName(name) && name.substr(kNameSize, 4) == ".tmp"; }

}  // namespace

errs::Result<Store> Store::forUser(const platform::Environ& env) {
  auto dir = platform::cacheDir(env);
  if (!dir) return tl::unexpected(dir.error());
  return Store(std::move(*dir));
}

errs::Status Store::save(const Scope& scope, std::string_view token, const Copy& copy) const {
  auto name = fileName(scope);
  if (!name) return tl::unexpected(name.error());
  auto file = sealCopy(scope, token, copy);
  if (!file) return tl::unexpected(file.error());
  // The name and the sealed bytes are computed before anything touches the disk, so a failure
  // there leaves the directory as it was.
  if (auto st = platform::makeDirs(dir_, 0700); !st) return st;
  // Written to "<name>.tmp<number>" owner-only and flushed, then renamed
  // over the old copy.
  auto tmp = platform::writeTemp(dir_, *name, *file, {0600, true});
  if (!tmp) return tl::unexpected(tmp.error());
  return tmp->commitAs(*name);
}

Lookup Store::load(const Scope& scope, std::string_view token) const {
  Lookup found;
  auto name = fileName(scope);
  if (!name) {
    found.state = Lookup::State::Unreadable;
    found.reason = name.error().text();
    return found;
  }
  const std::string path = platform::joinPath(dir_, *name);
  auto file = platform::readRegularFile(path, kMaxFileSize);
  if (!file) {
    // A missing file is simply no copy: the state stays None and nothing is deleted.
    if (platform::isNotExist(file.error())) return found;
    found.state = Lookup::State::Unreadable;
    found.reason = file.error().text();
    (void)platform::removeFile(path);
    return found;
  }
  auto copy = openCopy(scope, token, *file);
  if (!copy) {
    found.state = Lookup::State::Unreadable;
    found.reason = copy.error().text();
    // A copy that cannot be opened now never will be: a new token cannot
    // read it, and a changed one must not be used.
    if (copy.error().as<Unreadable>()) (void)platform::removeFile(path);
    return found;
  }
  found.state = Lookup::State::Found;
  found.copy = std::move(*copy);
  return found;
}

void Store::remove(const Scope& scope) const {
  auto name = fileName(scope);
  if (name) (void)platform::removeFile(platform::joinPath(dir_, *name));
}

void Store::removeSealedWith(std::string_view token) const {
  auto names = platform::listDir(dir_);
  // A directory that cannot be listed, absent or not, means nothing is deleted, and nothing is
  // reported.
  if (!names) return;
  for (const auto& name : *names) {
    // Temporary files are skipped; each copy is read whole and tested with sealedWith, and a file
    // that cannot be read is left as it is.
    if (!isCopyName(name)) continue;
    const std::string path = platform::joinPath(dir_, name);
    auto file = platform::readRegularFile(path, kMaxFileSize);
    if (file && sealedWith(token, *file)) (void)platform::removeFile(path);
  }
}

errs::Status Store::removeAll() const {
  auto names = platform::listDir(dir_);
  if (!names) {
    // No directory means no copies, which is success.
    if (platform::isNotExist(names.error())) return {};
    return tl::unexpected(names.error());
  }
  errs::Status outcome;
  for (const auto& name : *names) {
    if (!isCopyName(name) && !isTempName(name)) continue;
    auto st = platform::removeFile(platform::joinPath(dir_, name));
    // A file already gone counts as removed; the first other failure is kept and returned while
    // the loop still tries the remaining files.
    if (!st && !platform::isNotExist(st.error()) && outcome) outcome = st;
  }
  return outcome;
}

}  // namespace cache
