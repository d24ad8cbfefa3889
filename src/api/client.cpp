/*
 * An HTTP client for the service: New checks and normalises the base address, and each operation
 * builds a path with escaped parts and goes through send. send adds the bearer token and JSON
 * content type, makes the transport on first use and keeps it, and turns transport failures into
 * errors. Its reply is then passed through checkStatus and, where a record is expected,
 * decodeJSON. clientFactory builds a Client from settings and applies their deadlines.
 */
#include "api/client.h"

#include <utility>

#include "api/json_encode.h"
#include "api/reply.h"
#include "net/address.h"
#include "text/text.h"

namespace api {

namespace {

// Percent-encodes every byte but ASCII letters, digits and - . _ ~ (upper-case hex).
std::string escapeComponent(const std::string& s) { return text::percentEncode(s); }

// A value as one path segment: percent-encoded, and never "." or "..", which a
// proxy or server that resolves dot segments would turn into another path.
std::string pathSegment(const std::string& s) {
  // percentEncode leaves '.' as it is, so a project ID or key of ".." would otherwise become a dot
  // segment such as /secrets/.. and name a different path.
  if (s == ".") return "%2E";
  if (s == "..") return "%2E%2E";
  return escapeComponent(s);
}

std::string projectPath(const std::string& projectID) { return "/api/v1/projects/" + pathSegment(projectID); }

std::string exportPath(const std::string& projectID, const std::string& env, const std::string& format) {
  // env and format are escaped as whole query values, so an env name such as "a&format=x" stays
  // one value and cannot add a parameter.
  return projectPath(projectID) + "/secrets/export?env=" + escapeComponent(env) + "&format=" + escapeComponent(format);
}

}  // namespace

errs::Result<Client> Client::New(const std::string& baseURL, const std::string& token, bool allowInsecure,
                                 TransportFactory transport) {
  // Only https (or http when allowed) and a host: no other scheme, no
  // address that libcurl or WinHTTP would complete by guessing.
  if (auto st = net::checkBaseAddress(baseURL, allowInsecure); !st) return tl::unexpected(st.error());
  Client c;
  c.baseURL_ = baseURL;
  while (!c.baseURL_.empty() && c.baseURL_.back() == '/') c.baseURL_.pop_back();
  c.token_ = token;
  c.allowInsecure_ = allowInsecure;
  c.factory_ = std::move(transport);
  return c;
}

ServiceFactory clientFactory(TransportFactory transport) {
  // Each Client made here gets its own copy of the transport factory, and so makes its own
  // transport on its first request.
  return [transport = std::move(transport)](const ServiceSettings& s) -> errs::Result<std::unique_ptr<Service>> {
    auto c = Client::New(s.baseURL, s.token, s.allowInsecure, transport);
    if (!c) return tl::unexpected(c.error());
    c->setDeadlines(s.deadlines);
    return std::unique_ptr<Service>(std::make_unique<Client>(std::move(*c)));
  };
}

errs::Result<Reply> Client::send(const std::string& method, const std::string& path, std::optional<std::string> body,
                                 net::BodySink* sink) {
  auto noReply = [&](std::string cause, std::string brief = {}) {
    return errs::fail(cannotConnect(baseURL_, std::move(cause), std::move(brief)));
  };
  net::Request req;
  req.method = method;
  req.url = baseURL_ + path;
  if (body) req.body = std::move(*body);
  req.sink = sink;
  req.deadlines = deadlines_;
  // The token is checked before a transport is made, so a token a header cannot carry fails with
  // no request sent. An empty token sends no Authorization header.
  if (!token_.empty()) {
    if (!text::isValidHeaderValue(token_)) {
      return noReply("the token holds a character that a header cannot carry");
    }
    req.headers.push_back({"Authorization", "Bearer " + token_});
  }
  if (body) req.headers.push_back({"Content-Type", "application/json"});

  // The transport is made once and reused for later requests. A factory failure or a null
  // transport is not kept, so the next send tries the factory again.
  if (!transport_) {
    if (!factory_) return errs::fail("no HTTP client available");
    auto made = factory_();
    if (!made) return tl::unexpected(made.error());
    if (!*made) return errs::fail("no HTTP client available");
    transport_ = std::shared_ptr<net::Transport>(std::move(*made));
  }

  auto res = transport_->perform(req);
  // Any status counts as a reply here; callers decide on errors through checkStatus.
  if (res) return Reply{res->status, std::move(res->body), std::nullopt};
  auto& e = res.error();
  switch (e.kind) {
    // A body cut short keeps its status and partial bytes, with the failure in readFailure, so
    // callers can still report an error status. Only the too-large case fails outright.
    case net::TransportError::Kind::BodyRead:
      // Too large to hold is a failure whatever the status.
      if (e.message == net::kReplyTooLarge) return errs::fail(e.message);
      return Reply{e.status, std::move(e.partialBody), errs::Error(e.message)};
    case net::TransportError::Kind::InvalidURL:
      return errs::fail(e.message);
    case net::TransportError::Kind::Connect:
      break;
  }
  // A connection failure is reported as cannot-connect to baseURL_, with the transport's message
  // and brief.
  return noReply(std::move(e.message), std::move(e.brief));
}

errs::Result<std::vector<Project>> Client::ListProjects() {
  auto reply = send("GET", "/api/v1/projects");
  if (!reply) return tl::unexpected(reply.error());
  // The status is checked before decoding, so an error reply is reported as such and not as a body
  // that failed to parse.
  if (auto st = checkStatus(*reply); !st) return tl::unexpected(st.error());
  ProjectList list;
  if (auto st = decodeJSON(*reply, list); !st) return tl::unexpected(st.error());
  return std::move(list.Projects);
}

errs::Result<std::vector<Env>> Client::ListEnvs(const std::string& projectID, std::string* records) {
  auto reply = send("GET", projectPath(projectID) + "/envs");
  if (!reply) return tl::unexpected(reply.error());
  if (auto st = checkStatus(*reply); !st) return tl::unexpected(st.error());
  EnvList list;
  // records is passed through unchanged; the one-argument overloads pass nullptr.
  if (auto st = decodeJSON(*reply, list, records); !st) return tl::unexpected(st.error());
  return std::move(list.Envs);
}

errs::Result<std::vector<SecretKey>> Client::ListKeys(const std::string& projectID, const std::string& env,
                                                      std::string* records) {
  auto reply = send("GET", projectPath(projectID) + "/secrets?env=" + escapeComponent(env));
  if (!reply) return tl::unexpected(reply.error());
  if (auto st = checkStatus(*reply); !st) return tl::unexpected(st.error());
  KeyList list;
  if (auto st = decodeJSON(*reply, list, records); !st) return tl::unexpected(st.error());
  return std::move(list.Secrets);
}

errs::Result<std::string> Client::ExportSecrets(const std::string& projectID, const std::string& env,
                                                const std::string& format) {
  auto reply = send("GET", exportPath(projectID, env, format));
  if (!reply) return tl::unexpected(reply.error());
  if (auto st = checkStatus(*reply); !st) return tl::unexpected(st.error());
  // A body cut short is a failure: the bytes that did arrive are dropped.
  if (reply->readFailure) return tl::unexpected(*reply->readFailure);
  return std::move(reply->body);
}

errs::Status Client::ExportSecrets(const std::string& projectID, const std::string& env, const std::string& format,
                                   net::BodySink& into) {
  auto reply = send("GET", exportPath(projectID, env, format), std::nullopt, &into);
  if (!reply) return tl::unexpected(reply.error());
  // The body has already gone to into as it arrived, so on a read failure the sink may hold a
  // partial export; only the failure is returned.
  if (auto st = checkStatus(*reply); !st) return st;
  if (reply->readFailure) return tl::unexpected(*reply->readFailure);
  return {};
}

errs::Status Client::SetSecret(const std::string& projectID, const std::string& env, const std::string& key,
                               const std::string& value) {
  const nlohmann::json body = {{"env", env}, {"value", value}};
  // The key travels as one escaped path segment, while env and value go in the JSON body.
  auto reply = send("PUT", projectPath(projectID) + "/secrets/" + pathSegment(key), encodeJSON(body));
  if (!reply) return tl::unexpected(reply.error());
  if (auto st = checkStatus(*reply); !st) return st;
  // A reply cut short is no word that the value was stored.
  if (reply->readFailure) return tl::unexpected(*reply->readFailure);
  return {};
}

errs::Result<ImportResult> Client::ImportSecrets(const std::string& projectID, const std::string& env,
                                                 std::span<const SecretRef> secrets) {
  auto reply = send("POST", projectPath(projectID) + "/secrets/import",
                                       encodeImportBody(env, secrets));
  if (!reply) return tl::unexpected(reply.error());
  if (auto st = checkStatus(*reply); !st) return tl::unexpected(st.error());
  ImportResult result;
  if (auto st = decodeJSON(*reply, result); !st) return tl::unexpected(st.error());
  return result;
}

errs::Status Client::RevokeCurrentSession() {
  // Only the status matters here: the body and any read failure are not looked at.
  auto reply = send("DELETE", "/api/v1/auth/sessions/current");
  if (!reply) return tl::unexpected(reply.error());
  return checkStatus(*reply);
}

}  // namespace api
