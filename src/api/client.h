// The service client: the only place that speaks HTTP to the service.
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

#include "api/service.h"
#include "errs/error.h"
#include "net/net.h"

namespace api {

struct Reply;

// Makes the HTTP client; called once, on the first request.
using TransportFactory = std::function<errs::Result<std::unique_ptr<net::Transport>>()>;

// The Service over HTTP: each operation is one request to baseURL + its path.
class Client final : public Service {
 public:
  // Refuses a plain-HTTP base without permission; trims trailing slashes.
  static errs::Result<Client> New(const std::string& baseURL, const std::string& token, bool allowInsecure,
                                  TransportFactory transport);

  errs::Result<std::vector<Project>> ListProjects() override;
  errs::Result<std::vector<Env>> ListEnvs(const std::string& projectID, std::string* records) override;
  errs::Result<std::vector<Env>> ListEnvs(const std::string& projectID) { return ListEnvs(projectID, nullptr); }
  errs::Result<std::vector<SecretKey>> ListKeys(const std::string& projectID, const std::string& env,
                                                std::string* records) override;
  errs::Result<std::vector<SecretKey>> ListKeys(const std::string& projectID, const std::string& env) {
    return ListKeys(projectID, env, nullptr);
  }
  errs::Result<std::string> ExportSecrets(const std::string& projectID, const std::string& env,
                                          const std::string& format) override;
  errs::Status ExportSecrets(const std::string& projectID, const std::string& env, const std::string& format,
                             net::BodySink& into) override;
  errs::Status SetSecret(const std::string& projectID, const std::string& env, const std::string& key,
                         const std::string& value) override;
  // Sends every secret in one request.
  errs::Result<ImportResult> ImportSecrets(const std::string& projectID, const std::string& env,
                                           std::span<const SecretRef> secrets) override;
  errs::Status RevokeCurrentSession() override;

  const std::string& baseURL() const { return baseURL_; }
  // Time limits of every request from now on (none by default).
  void setDeadlines(std::optional<net::Deadlines> deadlines) { deadlines_ = deadlines; }

 private:
  Client() = default;
  std::string baseURL_;
  std::string token_;
  bool allowInsecure_ = false;
  TransportFactory factory_;
  std::optional<net::Deadlines> deadlines_;
  std::shared_ptr<net::Transport> transport_;
  // One request to baseURL + path (plain concatenation), with a body already
  // encoded as JSON. Any reply, whatever its status, is a success; a failure
  // to obtain one is "cannot connect to Orv API at <baseURL>". A 2xx reply's
  // body goes to sink when one is given.
  errs::Result<Reply> send(const std::string& method, const std::string& path,
                           std::optional<std::string> body = std::nullopt, net::BodySink* sink = nullptr);
};

// The factory of Services that speak HTTP through transport.
ServiceFactory clientFactory(TransportFactory transport);

}  // namespace api
