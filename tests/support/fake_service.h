// The service behind a fake net::Transport: a table of the requests a test
// expects, each with its answer. Every request is recorded; one that is not in
// the table fails the test and cannot connect.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/client.h"
#include "net/body.h"
#include "net/net.h"

namespace support {

using Answer = tl::expected<net::Response, net::TransportError>;

class FakeService {
 public:
  using Handler = std::function<Answer(const net::Request&)>;

  // From now on, METHOD URL is answered with this status and body (a later
  // answer for the same request replaces an earlier one).
  void reply(const std::string& method, const std::string& url, long status, std::string body) {
    handle(method, url, [r = net::Response{status, std::move(body)}](const net::Request&) -> Answer { return r; });
  }
  // From now on, METHOD URL fails in the transport.
  void fail(const std::string& method, const std::string& url, net::TransportError e) {
    handle(method, url, [e = std::move(e)](const net::Request&) -> Answer { return tl::unexpected(e); });
  }
  void handle(const std::string& method, const std::string& url, Handler h) {
    for (auto& entry : table_) {
      if (entry.method == method && entry.url == url) {
        entry.handler = std::move(h);
        return;
      }
    }
    table_.push_back({method, url, std::move(h)});
  }
  // Drops the table and the record.
  void reset() {
    table_.clear();
    requests.clear();
  }

  Answer perform(const net::Request& req) {
    requests.push_back(req);
    for (const auto& entry : table_) {
      if (entry.method == req.method && entry.url == req.url) return entry.handler(req);
    }
    ADD_FAILURE() << "unexpected request " << req.method << " " << req.url;
    return tl::unexpected(net::TransportError(net::TransportError::Kind::Connect, "unexpected request"));
  }

  // "METHOD URL" of every request so far.
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.method + " " + r.url);
    return out;
  }

  std::vector<net::Request> requests;
  int transportsMade = 0;

 private:
  struct Entry {
    std::string method, url;
    Handler handler;
  };
  std::vector<Entry> table_;
};

// A request with a sink gets a 2xx reply's body through it, in pieces of
// kSinkPiece bytes, so that its readers meet lines and characters cut in two.
class FakeTransport : public net::Transport {
 public:
  static constexpr size_t kSinkPiece = 5;

  explicit FakeTransport(std::shared_ptr<FakeService> s) : service_(std::move(s)) {}
  Answer perform(const net::Request& req) override {
    Answer answer = service_->perform(req);
    if (!answer || !req.sink) return answer;
    net::BodyReceiver received(req.sink);
    received.begin(answer->status);
    if (!received.streaming()) return answer;
    std::string_view body = answer->body;
    for (size_t at = 0; at < body.size(); at += kSinkPiece) {
      switch (received.take(body.substr(at, kSinkPiece))) {
        case net::BodyReceiver::Took::Taken:
          break;
        case net::BodyReceiver::Took::TooLarge:
          return tl::unexpected(net::TransportError(net::TransportError::Kind::BodyRead, net::kReplyTooLarge, answer->status));
        case net::BodyReceiver::Took::Refused:
          return tl::unexpected(net::TransportError(net::TransportError::Kind::BodyRead, net::kSinkRefused, answer->status));
      }
    }
    answer->body.clear();
    return answer;
  }

 private:
  std::shared_ptr<FakeService> service_;
};

// A transport factory that counts the transports it makes.
inline api::TransportFactory transportTo(const std::shared_ptr<FakeService>& s) {
  return [s]() -> errs::Result<std::unique_ptr<net::Transport>> {
    ++s->transportsMade;
    return std::unique_ptr<net::Transport>(std::make_unique<FakeTransport>(s));
  };
}

inline api::Client clientOf(const std::shared_ptr<FakeService>& s, const std::string& base = "https://api.test",
                            const std::string& token = "tok") {
  auto c = api::Client::New(base, token, false, transportTo(s));
  if (!c) throw std::runtime_error(c.error().text());
  return std::move(*c);
}

}  // namespace support
