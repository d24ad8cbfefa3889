// The login's loopback HTTP/1.1 listener: 127.0.0.1 on a port the system
// picks, one route that serves every method, one request per connection.
//
// Guards: a request head is at most kMaxRequestHead bytes, a body (sized by
// Content-Length or chunked) at most the route's limit, and every connection
// has an idle limit and a limit on its whole exchange; at most kMaxConnections
// are served at once, the rest wait in the system's backlog; close() ends the
// listener and every open connection at once; sockets are close-on-exec.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errs/error.h"
#include "net/net.h"

namespace net {

struct ServerRequest {
  std::string method;
  std::string path;
  std::string rawQuery;  // without the "?"
  std::vector<Header> headers;
  std::string body;

  // The first header of that name, in any letter case; nullptr when absent.
  const std::string* header(std::string_view name) const;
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
  // Closes the listener and every open connection, and waits until their
  // handlers have returned. Not for a handler: one that called it would wait
  // for itself (a handler that wants the server gone tells its owner, as the
  // login does through its hand-off).
  virtual void close() = 0;
};

inline constexpr size_t kMaxRequestHead = 64 * 1024;
inline constexpr size_t kMaxConnections = 64;
// The longest silence allowed while reading a request or writing an answer.
inline constexpr std::chrono::seconds kIdleLimit{5};
// The longest a whole exchange may take, however slowly a client trickles.
inline constexpr std::chrono::seconds kExchangeLimit{10};

// Serves `handler` on `path` for every method; every other path gets 404.
// Request bodies over maxBody bytes get 413.
errs::Result<std::unique_ptr<LoopbackServer>> listenLoopback(const std::string& path, Handler handler,
                                                             size_t maxBody);

// ---- one exchange, apart from any socket (the listener's connections, and the
// fuzz target's bytes in memory) ------------------------------------------------
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Bytes read (> 0), or 0 at the end, a failure or a time limit.
  virtual size_t read(char* buf, size_t len) = 0;
  // Writes all of data; false when it could not.
  virtual bool write(std::string_view data) = 0;
};

struct Route {
  std::string path;
  Handler handler;
  size_t maxBody = 0;
};

// Reads one request from io and writes its answer. Gives the handler's
// afterSent (empty when the handler did not run or set none).
std::function<void()> serveExchange(ByteStream& io, const Route& route);

}  // namespace net
