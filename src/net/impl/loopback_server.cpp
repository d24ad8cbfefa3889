// The loopback HTTP server of login: cpp-httplib on 127.0.0.1, one route.
//
// httplib's own connection handling keeps idle keep-alive connections open
// and its stop() waits for them. Here every connection serves one request
// (the answer says "Connection: close"), reads and writes are bounded by an
// idle limit and a whole-exchange limit, and close() shuts every open
// connection down at once, so that neither a stalled client nor a browser's
// spare connection can hold the login or its ending.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <httplib.h>

#include "net/impl/impl.h"

namespace net::impl {

namespace {

using Clock = std::chrono::steady_clock;

// The longest silence allowed while reading a request or writing an answer.
constexpr auto kIdleLimit = std::chrono::seconds(5);
// The longest a whole exchange may take, however slowly a client trickles.
constexpr auto kExchangeLimit = std::chrono::seconds(10);
// Connections served at the same time; more wait for a free worker.
constexpr size_t kMaxWorkers = 64;

void setCloseOnExec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

void addressOf(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0 || addr.sin_family != AF_INET) return;
  char buf[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &addr.sin_addr, buf, sizeof(buf))) ip = buf;
  port = ntohs(addr.sin_port);
}

// One accepted connection, with its time limits.
class ConnectionStream : public httplib::Stream {
 public:
  explicit ConnectionStream(int fd) : fd_(fd), deadline_(Clock::now() + kExchangeLimit) {}

  bool is_readable() const override { return waitFor(POLLIN); }
  bool is_writable() const override { return waitFor(POLLOUT); }

  ssize_t read(char* ptr, size_t size) override {
    if (!waitFor(POLLIN)) return -1;
    ssize_t n;
    do {
      n = ::recv(fd_, ptr, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!waitFor(POLLOUT)) return -1;
    ssize_t n;
    do {
      n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(fd_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(fd_, false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  // Waits until the socket is ready (or hung up: the next call then fails),
  // within the idle limit and the exchange's deadline.
  bool waitFor(short events) const {
    for (;;) {
      auto left = std::min<Clock::duration>(kIdleLimit, deadline_ - Clock::now());
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
      if (ms <= 0) return false;
      pollfd p{fd_, events, 0};
      int rc = ::poll(&p, 1, static_cast<int>(ms));
      if (rc < 0 && errno == EINTR) continue;
      return rc > 0;
    }
  }

  int fd_;
  Clock::time_point deadline_;
};

// Workers started as connections arrive, up to a limit; shutdown() lets them
// finish what is queued and joins them.
class Workers : public httplib::TaskQueue {
 public:
  explicit Workers(size_t max) : max_(max) {}

  void enqueue(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(std::move(fn));
    if (jobs_.size() > idle_ && threads_.size() < max_) {
      threads_.emplace_back([this] { work(); });
    } else {
      cv_.notify_one();
    }
  }

  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;
      auto fn = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  const size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

// What one connection's handler leaves for after its answer is written.
thread_local std::function<void()>* tlsAfterSent = nullptr;

class CallbackServer : public httplib::Server {
 public:
  // httplib listens with a backlog of 5; a burst of connections (a browser
  // opens several at once) would then see dropped handshakes and retry a
  // second later. Listening again on the same socket raises the backlog.
  void widenBacklog() {
    socket_t fd = svr_sock_;
    if (fd != INVALID_SOCKET) ::listen(fd, SOMAXCONN);
  }

  // Stops serving: no new connections, and every open one is shut down now.
  void closeConnections() {
    std::lock_guard<std::mutex> lock(mu_);
    closing_ = true;
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  // Replaces httplib's per-connection loop: one request per connection, with
  // the limits of ConnectionStream, and known to closeConnections().
  bool process_and_close_socket(socket_t sock) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closing_) {
        ::close(sock);
        return false;
      }
      open_.insert(sock);
    }
    setCloseOnExec(sock);

    std::function<void()> afterSent;
    bool ok = false;
    ConnectionStream strm(sock);
    {
      bool connectionClosed = false;
      tlsAfterSent = &afterSent;
      try {
        ok = process_request(strm, /*close_connection=*/true, connectionClosed, nullptr);
      } catch (...) {
        ok = false;
      }
      tlsAfterSent = nullptr;
    }

    // The answer is written; end our side so the client sees all of it.
    ::shutdown(sock, SHUT_WR);
    if (afterSent) afterSent();
    // Whatever the client still sends (a body that was refused or never
    // read) is read and dropped for a moment before closing: closing with
    // unread input would reset the connection and could cost the client
    // the answer it was just given.
    drain(sock);

    {
      std::lock_guard<std::mutex> lock(mu_);
      open_.erase(sock);
      ::close(sock);
    }
    return ok;
  }

  static void drain(int fd) {
    constexpr auto kLinger = std::chrono::seconds(1);
    constexpr size_t kMaxDrain = 1 << 20;
    auto until = Clock::now() + kLinger;
    size_t total = 0;
    char buf[4096];
    while (total < kMaxDrain) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (ms <= 0) return;
      pollfd p{fd, POLLIN, 0};
      int rc = ::poll(&p, 1, static_cast<int>(ms));
      if (rc < 0 && errno == EINTR) continue;
      if (rc <= 0) return;
      ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      total += static_cast<size_t>(n);
    }
  }

  std::mutex mu_;
  std::set<int> open_;
  bool closing_ = false;
};

std::string regexEscape(const std::string& s) {
  static const std::string special = R"(\^$.|?*+()[]{})";
  std::string out;
  for (char c : s) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

class HttplibLoopbackServer : public LoopbackServer {
 public:
  HttplibLoopbackServer() = default;
  ~HttplibLoopbackServer() override { close(); }

  errs::Status start(const std::string& path, Handler handler, size_t maxBody) {
    handler_ = std::move(handler);
    svr_.new_task_queue = [] { return new Workers(kMaxWorkers); };
    svr_.set_socket_options([](socket_t fd) { setCloseOnExec(fd); });
    svr_.set_address_family(AF_INET);
    svr_.set_keep_alive_max_count(1);
    svr_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
      res.status = 500;
      res.set_content("", "text/plain; charset=utf-8");
    });

    auto answer = [this](const httplib::Request& req, std::string body, httplib::Response& res) {
      ServerRequest in;
      in.method = req.method;
      in.path = req.path;
      auto q = req.target.find('?');
      if (q != std::string::npos) in.rawQuery = req.target.substr(q + 1);
      in.body = std::move(body);
      ServerReply out = handler_(in);
      res.status = out.status;
      for (const auto& h : out.headers) res.set_header(h.name.c_str(), h.value);
      res.set_content(out.body, out.contentType.c_str());
      if (tlsAfterSent) *tlsAfterSent = std::move(out.afterSent);
    };
    // Methods without a body.
    auto serve = [answer](const httplib::Request& req, httplib::Response& res) { answer(req, {}, res); };
    // Methods with a body: read as it comes, refused once over the limit
    // (whether sized by Content-Length or chunked), whatever its type.
    auto serveBody = [answer, maxBody](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
      // The body is taken as it is: no multipart parsing (the request object
      // is the server's own, not a constant).
      const_cast<httplib::Request&>(req).headers.erase("Content-Type");
      std::string body;
      bool tooLarge = false;
      // Without a length or chunks there is no body (not: read until EOF).
      bool hasBody = req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
      bool read = !hasBody || reader([&](const char* data, size_t len) {
        if (len > maxBody - body.size()) {
          tooLarge = true;
          return false;
        }
        body.append(data, len);
        return true;
      });
      if (tooLarge) {
        res.status = 413;
        res.set_content("", "text/plain; charset=utf-8");
        return;
      }
      if (!read) {
        res.status = 400;
        res.set_content("", "text/plain; charset=utf-8");
        return;
      }
      answer(req, std::move(body), res);
    };
    // Any other path: not found, and a body is not even read.
    auto notFound = [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader&) {
      res.status = 404;
    };

    const std::string pattern = regexEscape(path);
    svr_.Get(pattern, serve);
    svr_.Options(pattern, serve);
    svr_.Post(pattern, serveBody);
    svr_.Put(pattern, serveBody);
    svr_.Patch(pattern, serveBody);
    svr_.Delete(pattern, serveBody);
    const std::string anyPath = R"([\s\S]*)";
    svr_.Post(anyPath, notFound);
    svr_.Put(anyPath, notFound);
    svr_.Patch(anyPath, notFound);
    svr_.Delete(anyPath, notFound);

    errno = 0;
    port_ = svr_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
      std::string why = errno ? std::strerror(errno) : "cannot bind";
      return errs::fail("listen tcp 127.0.0.1:0: " + why);
    }
    svr_.widenBacklog();
    thread_ = std::thread([this] {
      svr_.listen_after_bind();
      finished_ = true;
    });
    // stop() only takes effect once the accept loop runs.
    while (!svr_.is_running() && !finished_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (finished_) {
      close();
      return errs::fail("listen tcp 127.0.0.1:0: the server stopped at once");
    }
    return {};
  }

  int port() const override { return port_; }

  void close() override {
    std::lock_guard<std::mutex> lock(closeMu_);
    if (closed_) return;
    closed_ = true;
    svr_.stop();
    svr_.closeConnections();
    if (thread_.joinable()) thread_.join();
  }

 private:
  CallbackServer svr_;
  Handler handler_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> finished_{false};
  std::mutex closeMu_;
  bool closed_ = false;
};

}  // namespace

errs::Result<std::unique_ptr<LoopbackServer>> listenLoopback(const std::string& path, Handler handler,
                                                             size_t maxBody) {
  try {
    auto srv = std::make_unique<HttplibLoopbackServer>();
    if (auto st = srv->start(path, std::move(handler), maxBody); !st) return tl::unexpected(st.error());
    return std::unique_ptr<LoopbackServer>(std::move(srv));
  } catch (const std::exception& e) {
    return errs::fail(std::string("listen tcp 127.0.0.1:0: ") + e.what());
  }
}

}  // namespace net::impl
