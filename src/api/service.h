// The service as commands use it: seven operations and their records. The
// HTTP client (api::Client) is one Service; a cache of the last secrets or a
// test's fake can stand in its place. Failures are values any Service can
// give: a refusal by the service (APIError) and no reply (ConnectFailure),
// which cmd::Handle translates; anything else passes through unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errs/error.h"
#include "net/net.h"

namespace api {

// A reply whose status is outside 2xx. Carried as the payload of an errs::Error
// whose text is Error(); recognised by cmd::Handle by its exact type.
struct APIError {
  int64_t StatusCode = 0;
  std::string Code;
  std::string Message;
  std::string Error() const;  // "API error %d (%s): %s"
};

// Carried by the failure "cannot connect to Orv API at <base>": why no reply
// came (never a header value or token).
struct ConnectFailure {
  std::string cause;
  // The cause in a few words for people ("connection refused", "no answer
  // within 2 s"); empty when unknown.
  std::string brief{};
};

// The failure for a refusal by the service: APIError's text, carrying it.
errs::Error refusal(APIError rec);
// "cannot connect to Orv API at <baseURL>", carrying the cause.
errs::Error cannotConnect(const std::string& baseURL, std::string cause, std::string brief = {});

struct Project {
  std::string ID;    // "id"
  std::string Name;  // "slug"
};

struct Env {
  std::string Name;          // "name"
  int64_t SecretsCount = 0;  // "secretCount"
};

struct SecretKey {
  std::string Key;  // "key"
  std::string Env;  // "env"
};

struct ImportResult {
  int64_t Created = 0;
  int64_t Updated = 0;
};

using Secrets = std::map<std::string, std::string>;

// One secret to send, viewed where the caller keeps it.
struct SecretRef {
  std::string_view name;
  std::string_view value;
};

class Service {
 public:
  virtual ~Service() = default;

  virtual errs::Result<std::vector<Project>> ListProjects() = 0;
  // With records, the listing is also given as a JSON array of the service's
  // records: the fields above as read, then every other member as sent.
  virtual errs::Result<std::vector<Env>> ListEnvs(const std::string& projectID, std::string* records) = 0;
  virtual errs::Result<std::vector<SecretKey>> ListKeys(const std::string& projectID, const std::string& env,
                                                        std::string* records) = 0;
  // The export text exactly as the service sent it; a body cut short is a failure.
  virtual errs::Result<std::string> ExportSecrets(const std::string& projectID, const std::string& env,
                                                  const std::string& format) = 0;
  // The same export passed to `into` as it arrives. A failure after the first
  // piece leaves what `into` took to the caller to throw away; when `into`
  // refuses a piece, the failure is net::kSinkRefused and `into` knows why.
  virtual errs::Status ExportSecrets(const std::string& projectID, const std::string& env, const std::string& format,
                                     net::BodySink& into) = 0;
  virtual errs::Status SetSecret(const std::string& projectID, const std::string& env, const std::string& key,
                                 const std::string& value) = 0;
  // Sends every secret at once. Where a name comes more than once, the last
  // of them counts.
  virtual errs::Result<ImportResult> ImportSecrets(const std::string& projectID, const std::string& env,
                                                   std::span<const SecretRef> secrets) = 0;
  virtual errs::Status RevokeCurrentSession() = 0;
};

// What a command asks a Service for: where, with which token, and whether a
// plain-HTTP address is permitted.
struct ServiceSettings {
  std::string baseURL;
  std::string token;
  bool allowInsecure = false;
  // Time limits of every request; none: a request waits as long as it takes.
  std::optional<net::Deadlines> deadlines{};
};

// Makes the Service of one command; its failure (an address refused before any
// request) ends the command with the failure's own text.
using ServiceFactory = std::function<errs::Result<std::unique_ptr<Service>>(const ServiceSettings&)>;

}  // namespace api
