// The service client: the only place that speaks HTTP to the service.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

// Carried by the failure "cannot connect to Orv API at <base>": the HTTP
// client's own account of why no reply came (never a header value or token).
struct ConnectFailure {
  std::string cause;
};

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

// Makes the HTTP client; called once, on the first request.
using TransportFactory = std::function<errs::Result<std::unique_ptr<net::Transport>>()>;

class Client {
 public:
  // Refuses a plain-HTTP base without permission; trims trailing slashes.
  static errs::Result<Client> New(const std::string& baseURL, const std::string& token, bool allowInsecure,
                                  TransportFactory transport);

  errs::Result<std::vector<Project>> ListProjects();
  // With records, the listing is also given as a JSON array of the service's
  // records: the fields above as read, then every other member as sent.
  errs::Result<std::vector<Env>> ListEnvs(const std::string& projectID, std::string* records = nullptr);
  errs::Result<std::vector<SecretKey>> ListKeys(const std::string& projectID, const std::string& env,
                                                std::string* records = nullptr);
  errs::Result<std::string> ExportSecrets(const std::string& projectID, const std::string& env,
                                          const std::string& format);
  // The same export passed to `into` as it arrives. A failure after the first
  // piece leaves what `into` took to the caller to throw away; when `into`
  // refuses a piece, the failure is kSinkRefused and `into` knows why.
  errs::Status ExportSecrets(const std::string& projectID, const std::string& env, const std::string& format,
                             net::BodySink& into);
  errs::Status SetSecret(const std::string& projectID, const std::string& env, const std::string& key,
                         const std::string& value);
  // Sends every secret in one request. Where a name comes more than once, the
  // last of them is sent.
  errs::Result<ImportResult> ImportSecrets(const std::string& projectID, const std::string& env,
                                           std::span<const SecretRef> secrets);
  errs::Status RevokeCurrentSession();

  const std::string& baseURL() const { return baseURL_; }

 private:
  Client() = default;
  std::string baseURL_;
  std::string token_;
  bool allowInsecure_ = false;
  TransportFactory factory_;
  std::shared_ptr<net::Transport> transport_;
  friend struct ClientAccess;  // tests
};

}  // namespace api
