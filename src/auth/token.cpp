#include "auth/token.h"

#include <string_view>

#include "net/address.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "text/text.h"

namespace auth {

namespace {

constexpr const char* kDirName = ".orv";
constexpr const char* kTokenName = "token";
constexpr const char* kOriginName = "token-origin";
// Saving, clearing and reading the token with its origin hold this lock, so
// that two logins at once cannot pair one's token with the other's origin.
constexpr const char* kLockName = "token.lock";
// No real origin file comes near this; a larger one is not read.
constexpr size_t kMaxOriginFile = 64 * 1024;

errs::Result<std::string> storePath(const platform::Environ& env, const char* name) {
  auto home = platform::homeDir(env);
  if (!home) return tl::unexpected(home.error());
  return platform::joinPath(platform::joinPath(*home, kDirName), name);
}

errs::Status removeIfPresent(const std::string& path) {
  auto st = platform::removeFile(path);
  if (!st && !platform::isNotExist(st.error())) return st;
  return {};
}

// The store's lock, in the directory of the token: exclusive to change the
// pair, shared to read it.
errs::Result<platform::FileLock> lockStore(const std::string& dir, platform::FileLock::Mode mode) {
  return platform::FileLock::acquire(platform::joinPath(dir, kLockName), mode);
}

}  // namespace

errs::Result<std::string> tokenPath(const platform::Environ& env) { return storePath(env, kTokenName); }

Issuer issuerOf(const std::string& apiURL) {
  // An address without a usable origin is recorded as written (made printable,
  // so that it stays on one line): it matches no project file's address.
  return Issuer{net::originOf(apiURL).value_or(text::printable(apiURL)), apiURL};
}

errs::Status Save(const platform::Environ& env, const std::string& token, const std::optional<Issuer>& issuer) {
  auto path = tokenPath(env);
  if (!path) return tl::unexpected(path.error());
  const std::string dir = platform::dirName(*path);
  if (auto st = platform::makeDirs(dir, 0700); !st) return st;
  const std::string originPath = platform::joinPath(dir, kOriginName);
  auto lock = lockStore(dir, platform::FileLock::Mode::Exclusive);
  if (!lock) return tl::unexpected(lock.error());

  // Everything that can fail for want of room is done before anything changes.
  auto tokenTmp = platform::writeTemp(dir, kTokenName, token, {0600, true});
  if (!tokenTmp) return tl::unexpected(tokenTmp.error());
  std::optional<platform::TempFile> originTmp;
  if (issuer) {
    auto written = platform::writeTemp(dir, kOriginName, issuer->origin + "\n" + issuer->apiURL, {0600, true});
    if (!written) return tl::unexpected(written.error());
    originTmp = std::move(*written);
  }

  if (auto st = removeIfPresent(*path); !st) return st;
  if (originTmp) {
    if (auto st = originTmp->commitAs(kOriginName); !st) return st;
  } else if (auto st = removeIfPresent(originPath); !st) {
    return st;
  }
  return tokenTmp->commitAs(kTokenName);
}

errs::Result<std::string> Load(const platform::Environ& env) {
  auto path = tokenPath(env);
  if (!path) return tl::unexpected(path.error());
  auto data = platform::readFile(*path);
  if (!data && platform::isNotExist(data.error())) return errs::fail("not authenticated. Run orv login");
  return data;
}

errs::Status Clear(const platform::Environ& env) {
  auto path = tokenPath(env);
  if (!path) return tl::unexpected(path.error());
  auto lock = lockStore(platform::dirName(*path), platform::FileLock::Mode::Exclusive);
  if (!lock && platform::isNotExist(lock.error())) return {};  // no directory: nothing stored
  if (!lock) return tl::unexpected(lock.error());
  // The token goes first: an origin is only ever removed with its token.
  if (auto st = removeIfPresent(*path); !st) return st;
  return removeIfPresent(platform::joinPath(platform::dirName(*path), kOriginName));
}

errs::Result<StoredLogin> LoadLogin(const platform::Environ& env) {
  auto path = tokenPath(env);
  if (!path) return tl::unexpected(path.error());
  auto lock = lockStore(platform::dirName(*path), platform::FileLock::Mode::Shared);
  // No lock file, and none can be made (no directory, or a read-only one):
  // then nothing can change the files while they are read.
  if (!lock && !platform::isNotExist(lock.error())) return tl::unexpected(lock.error());
  auto token = Load(env);
  if (!token) return tl::unexpected(token.error());
  return StoredLogin{std::move(*token), ReadIssuer(env)};
}

errs::Status SaveOrigin(const platform::Environ& env, const std::string& origin) {
  auto path = storePath(env, kOriginName);
  if (!path) return tl::unexpected(path.error());
  if (auto st = platform::makeDirs(platform::dirName(*path), 0700); !st) return st;
  auto lock = lockStore(platform::dirName(*path), platform::FileLock::Mode::Exclusive);
  if (!lock) return tl::unexpected(lock.error());
  return platform::writeFile(*path, origin, {0600, true});
}

std::optional<Issuer> LoadIssuer(const platform::Environ& env) {
  auto issuer = ReadIssuer(env);
  if (!issuer) return std::nullopt;
  return *issuer;
}

errs::Result<std::optional<Issuer>> ReadIssuer(const platform::Environ& env) {
  auto path = storePath(env, kOriginName);
  if (!path) return tl::unexpected(path.error());
  auto data = platform::readRegularFile(*path, kMaxOriginFile);
  if (!data && platform::isNotExist(data.error())) return std::nullopt;
  if (!data) return tl::unexpected(data.error());
  if (data->empty()) return std::nullopt;
  const size_t eol = data->find('\n');
  Issuer out;
  out.origin = data->substr(0, eol);
  if (eol != std::string::npos) out.apiURL = data->substr(eol + 1);
  if (out.origin.empty()) return std::nullopt;
  // A hand-edited file may hold the origin in another spelling.
  if (auto canonical = net::originOf(out.origin)) out.origin = *canonical;
  return std::optional<Issuer>(std::move(out));
}

std::optional<std::string> LoadOrigin(const platform::Environ& env) {
  auto issuer = LoadIssuer(env);
  if (!issuer) return std::nullopt;
  return issuer->origin;
}

}  // namespace auth
