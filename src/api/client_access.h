// The request step of the client, for the operations and for tests.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/client.h"
#include "api/reply.h"

namespace api {

struct ClientAccess {
  // Sends method to baseURL + path (plain concatenation) with body encoded as
  // compact JSON. Any reply, whatever its status, is a success; a failure to
  // obtain one is "cannot connect to Orv API at <baseURL>".
  static errs::Result<Reply> do_(Client& c, const std::string& method, const std::string& path,
                                 const nlohmann::json* body = nullptr);
  // The same with a body already encoded as JSON; a 2xx reply's body goes to
  // sink when one is given.
  static errs::Result<Reply> doEncoded(Client& c, const std::string& method, const std::string& path,
                                       std::optional<std::string> body, net::BodySink* sink = nullptr);
  static const std::string& token(const Client& c) { return c.token_; }
  static bool allowInsecure(const Client& c) { return c.allowInsecure_; }
};

// Percent-encodes every byte but ASCII letters, digits and - . _ ~ (upper-case hex).
std::string escapeComponent(const std::string& s);

}  // namespace api
