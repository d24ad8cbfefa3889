/*
 * Two TokenStore kinds: one reads and writes the login files under HOME through auth's locked
 * functions, the other serves the ORV_TOKEN value and refuses changes. Each Load returns a
 * Credential tagged with its Source.
 */
#include "auth/token_store.h"

#include <utility>

namespace auth {

namespace {

class FileStore final : public TokenStore {
 public:
  explicit FileStore(platform::Environ env) : env_(std::move(env)) {}

  errs::Result<Credential> Load() override {
    auto login = LoadLogin(env_);
    if (!login) return tl::unexpected(login.error());
    Credential c{std::move(login->token), std::nullopt, std::nullopt, Credential::Source::Stored};
    // A readable record, even nullopt for none, becomes issuer; an unreadable one is kept as
    // issuerUnreadable so the token is still returned.
    if (login->issuer) {
      c.issuer = std::move(*login->issuer);
    } else {
      c.issuerUnreadable = std::move(login->issuer.error());
    }
    return c;
  }
  errs::Status Save(const std::string& token, const Issuer& issuer) override { return auth::Save(env_, token, issuer); }
  errs::Status Clear() override { return auth::Clear(env_); }

 private:
  platform::Environ env_;
};

class EnvironmentStore final : public TokenStore {
 public:
  explicit EnvironmentStore(std::string token) : token_(std::move(token)) {}

  errs::Result<Credential> Load() override {
    // Never fails and knows no issuer.
    return Credential{token_, std::nullopt, std::nullopt, Credential::Source::Environment};
  }
  errs::Status Save(const std::string&, const Issuer&) override { return readOnly(); }
  errs::Status Clear() override { return readOnly(); }

 private:
  static errs::Status readOnly() { return errs::fail("ORV_TOKEN is set; it is not changed by orv"); }
  std::string token_;
};

}  // namespace

std::unique_ptr<TokenStore> fileStore(platform::Environ env) { return std::make_unique<FileStore>(std::move(env)); }

std::unique_ptr<TokenStore> environmentStore(const platform::Environ& env) {
  auto token = env.lookup("ORV_TOKEN");
  // Unset and empty are treated alike: nullptr, no store, rather than a store holding an empty
  // token.
  if (!token || token->empty()) return nullptr;
  return std::make_unique<EnvironmentStore>(std::move(*token));
}

}  // namespace auth
