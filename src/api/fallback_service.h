// The last known good secrets: a Service in front of another that keeps an
// encrypted copy of each environment's secrets when a JSON export succeeds
// (cache/store.h), and answers a JSON export from that copy when the service
// cannot be used: no connection, no answer in time, status 429 or 5xx; or,
// offline, always, without connecting. A refused token (401, 403) deletes its
// copies, a missing project or environment (404) its own. The dotenv export
// is the service's own text, which is not kept, and never comes from a copy.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/service.h"
#include "cache/policy.h"
#include "cache/store.h"

namespace api {

// How long a request may take when a usable copy waits behind it.
inline constexpr net::Deadlines kFallbackDeadlines{2000, 2000, 10000};

// A copy whose fetch time lies further ahead of the clock than this is not used.
inline constexpr int64_t kClockSkew = 300;

struct FallbackOptions {
  cache::Store store;
  cache::Policy policy;
  std::string origin;            // the service's, which copies are kept under
  std::string token;             // the copies' key is derived from it
  std::function<int64_t()> now;  // seconds since 1970
  // A line for standard error (without its line feed): that a copy is used.
  std::function<void(const std::string&)> notice;
  // Why no copy was used, when a failure that a copy could have replaced is
  // passed on (the line after the failure's own).
  std::function<void(const std::string&)> explain;
};

class FallbackService final : public Service {
 public:
  // inner serves every request; make(settings with deadlines) serves a JSON
  // export when a usable copy exists.
  FallbackService(std::unique_ptr<Service> inner, ServiceFactory make, ServiceSettings settings,
                  FallbackOptions options);

  errs::Result<std::vector<Project>> ListProjects() override;
  errs::Result<std::vector<Env>> ListEnvs(const std::string& projectID, std::string* records) override;
  errs::Result<std::vector<SecretKey>> ListKeys(const std::string& projectID, const std::string& env,
                                                std::string* records) override;
  errs::Result<std::string> ExportSecrets(const std::string& projectID, const std::string& env,
                                          const std::string& format) override;
  errs::Status ExportSecrets(const std::string& projectID, const std::string& env, const std::string& format,
                             net::BodySink& into) override;
  errs::Status SetSecret(const std::string& projectID, const std::string& env, const std::string& key,
                         const std::string& value) override;
  errs::Result<ImportResult> ImportSecrets(const std::string& projectID, const std::string& env,
                                           std::span<const SecretRef> secrets) override;
  errs::Status RevokeCurrentSession() override;

 private:
  struct Usable {
    std::optional<cache::Copy> copy;
    std::string whyNot;  // when there is no copy
  };
  Usable usableCopy(const cache::Scope& scope) const;
  errs::Result<std::string> answerFrom(const cache::Copy& copy, const std::string& why) const;

  std::unique_ptr<Service> inner_;
  ServiceFactory make_;
  ServiceSettings settings_;
  FallbackOptions opts_;
};

// Why a failure lets a copy stand in, in a few words ("service unreachable
// (connection refused)"), or nullopt when it does not.
std::optional<std::string> fallbackCause(const errs::Error& err);

}  // namespace api
