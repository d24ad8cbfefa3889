#include "cmd/login_callback.h"

#include <sstream>

#include <nlohmann/json.hpp>

#include "net/address.h"
#include "text/text.h"

namespace cmd {

namespace {

// The token of a JSON body; empty when the body is not a JSON object whose
// token member is a string.
std::string tokenFromJSON(std::string_view body) {
  nlohmann::json doc;
  try {
    // One JSON value is read; whatever follows it is left unread.
    std::istringstream in{std::string(body)};
    in >> doc;
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  if (!doc.is_object()) return {};
  auto member = doc.find("token");
  if (member == doc.end()) {
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      if (text::equalsIgnoringCase(it.key(), "token")) {
        member = it;
        break;
      }
    }
  }
  if (member == doc.end() || !member->is_string()) return {};
  return member->get<std::string>();
}

}  // namespace

std::optional<std::string> queryValue(std::string_view rawQuery, std::string_view name) {
  while (!rawQuery.empty()) {
    auto amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view{} : rawQuery.substr(amp + 1);
    // A semicolon no longer separates pairs, and a pair holding one is invalid.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    auto eq = pair.find('=');
    auto key = text::percentDecode(pair.substr(0, eq), true);
    if (!key) continue;
    auto value = text::percentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
    if (!value) continue;
    if (*key == name) return value;
  }
  return std::nullopt;
}

std::string callbackToken(std::string_view body, std::string_view rawQuery) {
  std::string token = tokenFromJSON(body);
  if (token.empty()) token = queryValue(rawQuery, "token").value_or("");
  return token;
}

bool fromTheLogin(const net::ServerRequest& req, const std::string& apiURL) {
  const std::string* origin = nullptr;
  const std::string* mode = nullptr;
  const std::string* dest = nullptr;
  for (const auto& h : req.headers) {
    const bool isOrigin = text::equalsIgnoringCase(h.name, "Origin");
    const bool isMode = text::equalsIgnoringCase(h.name, "Sec-Fetch-Mode");
    const bool isDest = text::equalsIgnoringCase(h.name, "Sec-Fetch-Dest");
    // Two of any leave it unclear which one a browser meant.
    if ((isOrigin && origin) || (isMode && mode) || (isDest && dest)) return false;
    if (isOrigin) origin = &h.value;
    if (isMode) mode = &h.value;
    if (isDest) dest = &h.value;
  }
  if (origin) {
    // The service's own page may post the token from its origin (a fetch,
    // whose destination is "empty"); any other origin is refused.
    const auto own = net::originOf(apiURL);
    const auto theirs = net::originOf(*origin);
    return own && theirs && *own == *theirs;
  }
  // Without an Origin: a navigation of the browser's top-level document, as
  // the service's redirect is. A frame, image or script that another page
  // loads says otherwise, when the browser says anything.
  return (!mode || *mode == "navigate") && (!dest || *dest == "document");
}

CallbackOutcome handleCallback(const net::ServerRequest& req, const std::string& apiURL) {
  CallbackOutcome out;
  if (!fromTheLogin(req, apiURL)) {
    out.reply.status = 403;
    out.reply.body = "request refused: it did not come from the login page\n";
    out.reply.contentType = "text/plain; charset=utf-8";
    out.reply.headers.push_back({"X-Content-Type-Options", "nosniff"});
    return out;
  }
  std::string token = callbackToken(req.body, req.rawQuery);
  if (token.empty()) {
    out.reply.status = 400;
    out.reply.body = "missing token\n";
    out.reply.contentType = "text/plain; charset=utf-8";
    out.reply.headers.push_back({"X-Content-Type-Options", "nosniff"});
    out.failure = errs::Error("no token received in callback");
  } else {
    out.reply.status = 200;
    out.reply.body = "Logged in. You can close this tab.\n";
    out.reply.contentType = "text/plain; charset=utf-8";
    out.token = std::move(token);
  }
  return out;
}

}  // namespace cmd
