#include "net/listener.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/socket.h"
#include "text/text.h"

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// The characters of a method or header name (RFC 9110 "token").
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar); }

const char* reasonOf(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
  }
}

// Reads a request from a stream through one buffer: the head line by line,
// then the body's bytes.
class Reader {
 public:
  explicit Reader(ByteStream& io) : io_(io) {}

  // The next line without its end (LF or CR LF); nothing at the end of the
  // input or once `budget` bytes of lines have been read.
  std::optional<std::string> line(size_t& budget) {
    for (;;) {
      const auto lf = buf_.find('\n', pos_);
      if (lf != std::string::npos) {
        const size_t used = lf + 1 - pos_;
        if (used > budget) {
          overBudget_ = true;
          return std::nullopt;
        }
        budget -= used;
        std::string out = buf_.substr(pos_, lf - pos_);
        pos_ = lf + 1;
        if (!out.empty() && out.back() == '\r') out.pop_back();
        return out;
      }
      if (buf_.size() - pos_ > budget) {
        overBudget_ = true;
        return std::nullopt;
      }
      if (!fill()) return std::nullopt;
    }
  }

  // Appends exactly n bytes to out; false when the input ends first.
  bool bytes(size_t n, std::string& out) {
    while (n > 0) {
      if (pos_ == buf_.size() && !fill()) return false;
      const size_t take = std::min(n, buf_.size() - pos_);
      out.append(buf_, pos_, take);
      pos_ += take;
      n -= take;
    }
    return true;
  }

  bool overBudget() const { return overBudget_; }

 private:
  bool fill() {
    if (pos_ > 0) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    char chunk[16 * 1024];
    const size_t n = io_.read(chunk, sizeof chunk);
    if (n == 0) return false;
    buf_.append(chunk, n);
    return true;
  }

  ByteStream& io_;
  std::string buf_;
  size_t pos_ = 0;
  bool overBudget_ = false;
};

void answer(ByteStream& io, const std::string& method, const ServerReply& reply) {
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonOf(reply.status) + "\r\n";
  if (!reply.contentType.empty() && text::isValidHeaderValue(reply.contentType)) {
    out += "Content-Type: " + reply.contentType + "\r\n";
  }
  out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  out += "Connection: close\r\n";
  for (const auto& h : reply.headers) {
    if (isToken(h.name) && text::isValidHeaderValue(h.value)) out += h.name + ": " + h.value + "\r\n";
  }
  out += "\r\n";
  if (method != "HEAD") out += reply.body;
  (void)io.write(out);
}

void refuse(ByteStream& io, const std::string& method, int status) {
  ServerReply r;
  r.status = status;
  answer(io, method, r);
}

// The body of a chunked request, at most maxBody bytes. 413 or 400 on failure.
std::optional<int> readChunked(Reader& in, size_t maxBody, std::string& body) {
  size_t budget = kMaxRequestHead;  // for the size lines and the trailer together
  for (;;) {
    auto sizeLine = in.line(budget);
    if (!sizeLine) return 400;
    std::string_view digits = text::trimBlanks(std::string_view(*sizeLine).substr(0, sizeLine->find(';')));
    if (digits.empty() || digits.size() > 15) return digits.empty() ? 400 : 413;
    size_t size = 0;
    for (char c : digits) {
      const int v = text::hexValue(c);
      if (v < 0) return 400;
      size = size * 16 + static_cast<size_t>(v);
    }
    if (size == 0) break;
    if (size > maxBody - body.size()) return 413;
    if (!in.bytes(size, body)) return 400;
    auto end = in.line(budget);
    if (!end || !end->empty()) return 400;
  }
  // Trailer fields are read and dropped.
  for (;;) {
    auto trailer = in.line(budget);
    if (!trailer) return 400;
    if (trailer->empty()) return std::nullopt;
  }
}

}  // namespace

const std::string* ServerRequest::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (text::equalsIgnoringCase(h.name, name)) return &h.value;
  }
  return nullptr;
}

std::function<void()> serveExchange(ByteStream& io, const Route& route) {
  Reader in(io);
  size_t budget = kMaxRequestHead;

  // The request line; empty lines before it are skipped.
  std::optional<std::string> first;
  do {
    first = in.line(budget);
  } while (first && first->empty());
  if (!first) {
    if (in.overBudget()) refuse(io, "GET", 431);
    return {};
  }
  ServerRequest req;
  const auto sp1 = first->find(' ');
  const auto sp2 = sp1 == std::string::npos ? sp1 : first->find(' ', sp1 + 1);
  if (sp2 == std::string::npos || first->find(' ', sp2 + 1) != std::string::npos) {
    refuse(io, "GET", 400);
    return {};
  }
  req.method = first->substr(0, sp1);
  const std::string target = first->substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = std::string_view(*first).substr(sp2 + 1);
  if (!isToken(req.method) || target.empty() || !text::isValidHeaderValue(target) ||
      target.find('\t') != std::string::npos || version.substr(0, 5) != "HTTP/") {
    refuse(io, "GET", 400);
    return {};
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    refuse(io, req.method, 505);
    return {};
  }
  const auto q = target.find('?');
  req.path = target.substr(0, q);
  if (q != std::string::npos) req.rawQuery = target.substr(q + 1);

  // The header fields.
  for (;;) {
    auto line = in.line(budget);
    if (!line) {
      if (in.overBudget()) refuse(io, req.method, 431);
      return {};
    }
    if (line->empty()) break;
    const auto colon = line->find(':');
    // No folded lines, no space before the colon, nothing that is not text.
    if (colon == std::string::npos || !isToken(std::string_view(*line).substr(0, colon)) ||
        !text::isValidHeaderValue(*line) || req.headers.size() >= 100) {
      refuse(io, req.method, 400);
      return {};
    }
    req.headers.push_back({line->substr(0, colon), std::string(text::trimBlanks(std::string_view(*line).substr(colon + 1)))});
  }

  // How the body is framed: chunks, a length, or no body at all (never "until
  // the connection ends"). Both, or lengths that disagree, are refused.
  bool chunked = false;
  std::optional<size_t> length;
  bool badFraming = false;
  for (const auto& h : req.headers) {
    if (text::equalsIgnoringCase(h.name, "Transfer-Encoding")) {
      if (chunked || !text::equalsIgnoringCase(h.value, "chunked")) badFraming = true;
      chunked = true;
    } else if (text::equalsIgnoringCase(h.name, "Content-Length")) {
      if (h.value.empty() || h.value.size() > 18 ||
          !std::all_of(h.value.begin(), h.value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        badFraming = true;
        continue;
      }
      const size_t n = std::stoull(h.value);
      if (length && *length != n) badFraming = true;
      length = n;
    }
  }
  if (badFraming || (chunked && length)) {
    refuse(io, req.method, 400);
    return {};
  }
  // Another path: not found, and its body is not even read.
  if (req.path != route.path) {
    refuse(io, req.method, 404);
    return {};
  }
  if (length && *length > route.maxBody) {
    refuse(io, req.method, 413);
    return {};
  }
  if (chunked || (length && *length > 0)) {
    if (const auto* expect = req.header("Expect"); expect && text::equalsIgnoringCase(*expect, "100-continue")) {
      if (!io.write("HTTP/1.1 100 Continue\r\n\r\n")) return {};
    }
  }
  if (chunked) {
    if (auto status = readChunked(in, route.maxBody, req.body)) {
      refuse(io, req.method, *status);
      return {};
    }
  } else if (length && !in.bytes(*length, req.body)) {
    refuse(io, req.method, 400);
    return {};
  }

  ServerReply reply;
  try {
    reply = route.handler(req);
  } catch (...) {
    refuse(io, req.method, 500);
    return {};
  }
  answer(io, req.method, reply);
  return std::move(reply.afterSent);
}

namespace {

// One connection's bytes, within the idle limit and the exchange's deadline.
class SocketStream : public ByteStream {
 public:
  explicit SocketStream(const platform::Socket& s) : s_(s), deadline_(Clock::now() + kExchangeLimit) {}

  size_t read(char* buf, size_t len) override {
    for (;;) {
      if (!wait(false)) return 0;
      const long n = platform::receiveSome(s_, buf, len);
      if (n == platform::kWouldBlock) continue;
      return n > 0 ? static_cast<size_t>(n) : 0;
    }
  }

  bool write(std::string_view data) override {
    while (!data.empty()) {
      if (!wait(true)) return false;
      const long n = platform::sendSome(s_, data.data(), data.size());
      if (n == platform::kWouldBlock) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  bool wait(bool writing) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) return false;
    const auto limit = std::min<std::chrono::milliseconds>(kIdleLimit, left);
    const auto r = writing ? platform::waitWritable(s_, limit) : platform::waitReadable(s_, limit);
    return r == platform::Ready::Yes;
  }

  const platform::Socket& s_;
  Clock::time_point deadline_;
};

// Whatever the client still sends (a body that was refused or never read) is
// read and dropped for a moment before closing: closing with unread input
// would reset the connection and could cost the client the answer it was
// just given.
void drain(const platform::Socket& s) {
  constexpr auto kLinger = std::chrono::seconds(1);
  constexpr size_t kMaxDrain = 1 << 20;
  const auto until = Clock::now() + kLinger;
  size_t total = 0;
  char buf[4096];
  while (total < kMaxDrain) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0 || platform::waitReadable(s, left) != platform::Ready::Yes) return;
    const long n = platform::receiveSome(s, buf, sizeof buf);
    if (n == platform::kWouldBlock) continue;
    if (n <= 0) return;
    total += static_cast<size_t>(n);
  }
}

class SocketListener final : public LoopbackServer {
 public:
  SocketListener(platform::Socket listener, uint16_t port, Route route)
      : listener_(std::move(listener)), port_(port), route_(std::move(route)) {
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~SocketListener() override { close(); }

  int port() const override { return port_; }

  void close() override {
    std::list<std::unique_ptr<Connection>> conns;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closing_) return;
      closing_ = true;
      platform::shutdownBoth(listener_);
      for (auto& c : conns_) {
        if (c->sock.valid()) platform::shutdownBoth(c->sock);
      }
    }
    cv_.notify_all();
    if (acceptor_.joinable()) acceptor_.join();
    {
      std::lock_guard<std::mutex> lock(mu_);
      conns.swap(conns_);
    }
    for (auto& c : conns) {
      if (c->thread.joinable()) c->thread.join();
    }
    listener_.reset();
  }

 private:
  struct Connection {
    platform::Socket sock;
    std::thread thread;
    bool done = false;
  };

  void acceptLoop() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] {
          reapFinished();
          return closing_ || conns_.size() < kMaxConnections;
        });
        if (closing_) return;
      }
      // The wait is bounded so that a close is seen even where shutting a
      // listener down does not wake it.
      const auto ready = platform::waitReadable(listener_, std::chrono::milliseconds(200));
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (closing_) return;
      }
      if (ready != platform::Ready::Yes) continue;
      platform::Socket sock = platform::acceptConnection(listener_);
      if (!sock.valid()) {
        // Out of descriptors, or the client gave up: do not spin on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      std::lock_guard<std::mutex> lock(mu_);
      if (closing_) return;
      auto conn = std::make_unique<Connection>();
      conn->sock = std::move(sock);
      Connection* c = conn.get();
      conns_.push_back(std::move(conn));
      try {
        c->thread = std::thread([this, c] { serve(*c); });
      } catch (...) {
        conns_.pop_back();  // no thread to be had: this connection is dropped
      }
    }
  }

  // Joins the threads of connections that have ended. Called with mu_ held.
  void reapFinished() {
    for (auto it = conns_.begin(); it != conns_.end();) {
      if ((*it)->done) {
        (*it)->thread.join();
        it = conns_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void serve(Connection& c) {
    std::function<void()> afterSent;
    try {
      SocketStream stream(c.sock);
      afterSent = serveExchange(stream, route_);
    } catch (...) {
      // Out of memory while reading: the connection just ends.
    }
    // The answer is written; end our side so the client sees all of it.
    platform::shutdownSend(c.sock);
    if (afterSent) {
      try {
        afterSent();
      } catch (...) {
      }
    }
    drain(c.sock);
    std::lock_guard<std::mutex> lock(mu_);
    c.sock.reset();
    c.done = true;
    cv_.notify_all();
  }

  platform::Socket listener_;
  const uint16_t port_;
  const Route route_;
  std::thread acceptor_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<std::unique_ptr<Connection>> conns_;
  bool closing_ = false;
};

}  // namespace

errs::Result<std::unique_ptr<LoopbackServer>> listenLoopback(const std::string& path, Handler handler,
                                                             size_t maxBody) {
  auto sock = platform::listenLoopbackTCP();
  if (!sock) return tl::unexpected(sock.error());
  auto port = platform::localPort(*sock);
  if (!port) return errs::fail("listen tcp 127.0.0.1:0: " + port.error().text());
  try {
    return std::unique_ptr<LoopbackServer>(
        std::make_unique<SocketListener>(std::move(*sock), *port, Route{path, std::move(handler), maxBody}));
  } catch (const std::exception& e) {
    return errs::fail(std::string("listen tcp 127.0.0.1:0: ") + e.what());
  }
}

}  // namespace net
