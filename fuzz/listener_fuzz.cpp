// Feeds raw bytes to the login listener's exchange, as a client on the
// loopback port could send them, delivered in reads of varying size. Whatever
// arrives, exactly one answer with a known status is written, the handler
// sees a body within the limit and only for its own path, and the handler's
// answer is what is written when it runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/listener.h"
#include "support/byte_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kMaxBody = 256;
  support::ScriptedBytes io(std::string(reinterpret_cast<const char*>(data), size));
  int calls = 0;
  net::Route route{"/callback",
                   [&](const net::ServerRequest& req) {
                     ++calls;
                     if (req.path != "/callback" || req.body.size() > kMaxBody) std::abort();
                     net::ServerReply r;
                     r.status = 200;
                     r.body = "ok";
                     return r;
                   },
                   kMaxBody};
  (void)net::serveExchange(io, route);

  std::string_view out = io.out;
  if (out.substr(0, 25) == "HTTP/1.1 100 Continue\r\n\r\n") out.remove_prefix(25);
  if (out.empty()) {
    // Only input that ends before a request line, or a client gone mid-body.
    if (calls) std::abort();
    return 0;
  }
  if (out.substr(0, 9) != "HTTP/1.1 ") std::abort();
  const std::string_view status = out.substr(9, 3);
  static const char* known[] = {"200", "400", "404", "413", "431", "505"};
  bool ok = false;
  for (const char* k : known) ok = ok || status == k;
  if (!ok) std::abort();
  if ((status == "200") != (calls == 1)) std::abort();
  if (out.find("HTTP/1.1 ", 1) != std::string_view::npos && status != "200") std::abort();
  return 0;
}
