// Feeds arbitrary requests to the login callback's handling. The input is the
// query string, a line feed, then the body. Whatever arrives (without an
// Origin header, as from a navigation), the callback answers 200 with a
// non-empty token or 400 with the failure, never both; and a token found in
// the query alone is what decoding the query gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cmd/login_callback.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto nl = in.find('\n');
  net::ServerRequest req;
  req.method = "POST";
  req.path = "/callback";
  req.rawQuery = std::string(in.substr(0, nl));
  if (nl != std::string_view::npos) req.body = std::string(in.substr(nl + 1));

  auto got = cmd::handleCallback(req, "https://api.orv.dev");
  if (got.token.has_value() == got.failure.has_value()) std::abort();
  if (got.token) {
    if (got.token->empty() || got.reply.status != 200) std::abort();
  } else if (got.reply.status != 400 || got.reply.body != "missing token\n" ||
             got.failure->text() != "no token received in callback") {
    std::abort();
  }

  // Without a body, the token is the query's own.
  auto fromQuery = cmd::callbackToken("", req.rawQuery);
  if (fromQuery != cmd::queryValue(req.rawQuery, "token").value_or("")) std::abort();
  return 0;
}
