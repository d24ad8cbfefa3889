// A scripted net::Transport: records every request and answers from a queue;
// a request with nothing left to answer it fails the test.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "api/client.h"
#include "net/net.h"

namespace apitest {

using Answer = tl::expected<net::Response, net::TransportError>;

// Shared by the test and every FakeTransport made from it. Answers are used front first, one per
// request. requests keeps every request in arrival order, including those that found no answer.
struct Script {
  std::deque<Answer> answers;
  std::vector<net::Request> requests;
  // Counts factory calls, so a test can check how many transports the client built.
  int transportsMade = 0;

  void reply(long status, std::string body) { answers.push_back(net::Response{status, std::move(body)}); }
  void fail(net::TransportError e) { answers.push_back(tl::unexpected(std::move(e))); }
};

class FakeTransport : public net::Transport {
 public:
  explicit FakeTransport(std::shared_ptr<Script> s) : script_(std::move(s)) {}
  Answer perform(const net::Request& req) override {
    script_->requests.push_back(req);
    if (script_->answers.empty()) {
      // ADD_FAILURE marks the test failed without aborting it, and the Connect error lets the code
      // under test carry on.
      ADD_FAILURE() << "unexpected request " << req.method << " " << req.url;
      return tl::unexpected(net::TransportError(net::TransportError::Kind::Connect, "unexpected"));
    }
    Answer a = std::move(script_->answers.front());
    script_->answers.pop_front();
    return a;
  }

 private:
  std::shared_ptr<Script> script_;
};

inline api::TransportFactory fakeFactory(const std::shared_ptr<Script>& s) {
  // Each call builds a new FakeTransport over the same Script, so every transport drains one
  // shared queue.
  return [s]() -> errs::Result<std::unique_ptr<net::Transport>> {
    ++s->transportsMade;
    return std::unique_ptr<net::Transport>(std::make_unique<FakeTransport>(s));
  };
}

inline api::Client newClient(const std::shared_ptr<Script>& s, const std::string& base = "https://api.test",
                             const std::string& token = "tok") {
  // Every transport this client asks for comes from fakeFactory(s), so all of its requests land in
  // the same Script.
  auto c = api::Client::New(base, token, false, fakeFactory(s));
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

}  // namespace apitest
