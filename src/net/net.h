// The HTTP client's interface: one request in, one reply (or the reason there
// is none) out. net/http.h supplies the implementation of this system;
// tests supply fakes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace net {

// Where a successful reply's body goes when it is not to be held in memory.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Takes the next piece of a 2xx reply's body; false ends the transfer, which
  // then fails with kSinkRefused.
  virtual bool write(std::string_view piece) = 0;
};

inline constexpr const char* kSinkRefused = "the reply could not be stored";

struct Header {
  std::string name;
  std::string value;
};

// Time limits of one request, in milliseconds: to connect, from sending the
// request to the first byte of the reply, and for the whole exchange. A
// request past one of them fails as a Connect failure.
struct Deadlines {
  long connectMs = 0;
  long firstByteMs = 0;
  long totalMs = 0;
};

// One of those limits as people read it, in the causes of failures: "2 s",
// or "1500 ms" when it is no whole number of seconds.
inline std::string limitText(long ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

struct Request {
  std::string method;                // GET, PUT, POST, DELETE
  std::string url;                   // full address
  std::vector<Header> headers;
  std::optional<std::string> body;   // sent with Content-Length when present
  // When set, a 2xx reply's body is passed here as it arrives, and the
  // Response's body stays empty; any other reply's body is held as usual.
  BodySink* sink = nullptr;
  // None: the request waits as long as the connection lives.
  std::optional<Deadlines> deadlines{};
};

struct Response {
  long status = 0;
  std::string body;
};

// The largest reply body a client accepts; a larger one is a BodyRead failure
// whose message is kReplyTooLarge. A reply passed to a sink is limited alike.
inline constexpr size_t kMaxReplyBody = size_t{64} << 20;
inline constexpr const char* kReplyTooLarge = "the service's reply is too large (over 64 MiB)";

struct TransportError {
  enum class Kind {
    Connect,     // no reply obtained (DNS, refused, TLS, proxy, redirects, bad header value...)
    BodyRead,    // a status arrived, but the body could not be read to its end
    InvalidURL,  // the address does not parse as a URL (message says why)
  };
  TransportError() = default;
  TransportError(Kind k, std::string msg, long replyStatus = 0, std::string partial = {})
      : kind(k), message(std::move(msg)), status(replyStatus), partialBody(std::move(partial)) {}

  Kind kind = Kind::Connect;
  std::string message;      // the HTTP library's own account; never a header value
  // Connect: the cause in a few words for people ("connection refused", "name
  // not resolved", "TLS failure", "no answer within 2 s"); empty when unknown.
  std::string brief;
  long status = 0;          // BodyRead: the reply's status
  std::string partialBody;  // BodyRead: the bytes that did arrive, unless they went to a sink
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual tl::expected<Response, TransportError> perform(const Request& req) = 0;
};

}  // namespace net
