// The network stack (HTTP client and loopback HTTP server) lives in modules
// that are loaded only by commands that need them, so that commands which never
// touch the network start without loading any TLS or HTTP library.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "errs/error.h"

namespace net {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;                // GET, PUT, POST, DELETE
  std::string url;                   // full address
  std::vector<Header> headers;
  std::optional<std::string> body;   // sent with Content-Length when present
};

struct Response {
  long status = 0;
  std::string body;
};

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
  std::string message;
  long status = 0;          // BodyRead: the reply's status
  std::string partialBody;  // BodyRead: the bytes that did arrive
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual tl::expected<Response, TransportError> perform(const Request& req) = 0;
};

// ---- loopback server (login callback) ------------------------------------------
struct ServerRequest {
  std::string method;
  std::string path;
  std::string rawQuery;   // without the "?"
  std::string body;
};

struct ServerReply {
  int status = 200;
  std::string body;
  std::string contentType = "text/plain; charset=utf-8";
  std::vector<Header> headers;
  // Runs once the answer has been written to the client (or could not be),
  // so that whoever waits on it sees the answer already on its way.
  std::function<void()> afterSent;
};

using Handler = std::function<ServerReply(const ServerRequest&)>;

class LoopbackServer {
 public:
  virtual ~LoopbackServer() = default;
  virtual int port() const = 0;
  // Closes the listener and every open connection without waiting.
  virtual void close() = 0;
};

// The modules' entry points. The HTTP client and the loopback server live in
// separate modules so that a request loads no server library, and login loads
// the client's libraries only when it needs them.
struct ClientModule {
  int abiVersion;
  std::unique_ptr<Transport> (*newTransport)();
};

struct LoopbackModule {
  int abiVersion;
  // Listens on 127.0.0.1 port 0, serving `handler` on `path` for every method;
  // every other path gets 404. Requests bodies over maxBody bytes are refused.
  errs::Result<std::unique_ptr<LoopbackServer>> (*listenLoopback)(const std::string& path, Handler handler,
                                                                  size_t maxBody);
};

constexpr int kModuleAbiVersion = 2;

// Implemented by the modules; looked up by name after loading them.
extern "C" const ClientModule* orv_net_client_module();
extern "C" const LoopbackModule* orv_net_loopback_module();

// Load the module that sits beside the executable (or in ../lib/orv).
errs::Result<const ClientModule*> loadClientModule();
errs::Result<const LoopbackModule*> loadLoopbackModule();

}  // namespace net
