// Where commands keep and find the bearer token and the service it was issued
// for. The stored login lives in files under ~/.orv; ORV_TOKEN is a store that
// can only be read. Another kind of store (the system's credential store, say)
// is one more TokenStore.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "auth/token.h"
#include "errs/error.h"
#include "platform/environ.h"

namespace auth {

// A token and what is known of where it was issued.
struct Credential {
  enum class Source { Stored, Environment };
  std::string token;
  // Where the token was issued; nullopt when nothing is on record.
  std::optional<Issuer> issuer;
  // Why the record of where it was issued could not be read, when it is
  // there but unreadable: the token then goes nowhere the user has not named.
  std::optional<errs::Error> issuerUnreadable;
  Source source = Source::Stored;
};

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // The token and its issuer; "not authenticated. Run orv login" when no token
  // is there, the store's own failure when it cannot be read.
  virtual errs::Result<Credential> Load() = 0;
  // Replaces the token and its issuer together.
  virtual errs::Status Save(const std::string& token, const Issuer& issuer) = 0;
  // Removes the token and its issuer; an empty store is no failure.
  virtual errs::Status Clear() = 0;
};

// The stored login: ~/.orv/token and ~/.orv/token-origin beside it, with
// HOME taken from env.
std::unique_ptr<TokenStore> fileStore(platform::Environ env);
// ORV_TOKEN, when set and not empty (nullptr otherwise). It is read only:
// Save and Clear fail and change nothing.
std::unique_ptr<TokenStore> environmentStore(const platform::Environ& env);

}  // namespace auth
