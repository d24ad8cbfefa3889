// A command run in-process for init and envs: a throw-away HOME and working
// directory, a canned service behind a fake transport, and a fake picker.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "auth/token.h"
#include "cli/command.h"
#include "cmd/commands.h"
#include "cmd/context.h"
#include "net/net.h"

namespace setup_test {

namespace fs = std::filesystem;

// Canned replies by "METHOD URL"; every request is recorded. An address
// without a reply cannot be reached.
struct Service {
  // Keyed by the method, a single space and the full URL, the same string perform() looks up.
  std::map<std::string, net::Response> replies;
  // Every request in arrival order, including those that had no reply.
  std::vector<net::Request> requests;

  // Requests as "METHOD URL" strings, for comparing the whole sequence in one assertion.
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.method + " " + r.url);
    return out;
  }
};

// Each request is recorded before the lookup, so a request with no reply still shows up in
// requests; such a request fails as a Connect error.
class FakeTransport : public net::Transport {
 public:
  // Every transport made from the context shares one Service, so replies registered after SetUp
  // are seen and all requests collect in one list.
  explicit FakeTransport(std::shared_ptr<Service> s) : s_(std::move(s)) {}
  tl::expected<net::Response, net::TransportError> perform(const net::Request& req) override {
    s_->requests.push_back(req);
    auto it = s_->replies.find(req.method + " " + req.url);
    if (it == s_->replies.end()) {
      return tl::unexpected(net::TransportError{net::TransportError::Kind::Connect, "connection refused"});
    }
    return it->second;
  }

 private:
  std::shared_ptr<Service> s_;
};

// What one picker call was shown: its title and its rows.
struct PickCall {
  std::string title;
  std::vector<ui::ListItem> rows;
};

// What a command's run ended with, in comparable form.
struct Ending {
  std::string kind;  // "success", "returned", "fatal", "other"
  std::string text;
};

// Maps the Outcome variant to a kind and text; Success carries empty text, and any alternative
// other than Success, errs::Error or Fatal becomes "other".
inline Ending describe(const cli::Outcome& o) {
  if (std::holds_alternative<cli::Success>(o)) return {"success", ""};
  if (auto* e = std::get_if<errs::Error>(&o)) return {"returned", e->text()};
  if (auto* f = std::get_if<cli::Fatal>(&o)) return {"fatal", f->message};
  return {"other", ""};
}

class CommandTest : public ::testing::Test {
 public:
  // Creates a unique directory with mkdtemp and stores its canonical path. HOME and the working
  // directory both lie under that root, and the environment holds nothing except HOME.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orv-setup-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = fs::canonical(tmpl).string();
    fs::create_directories(root_ + "/home");
    fs::create_directories(root_ + "/work");
    ctx_.env = platform::Environ({"HOME=" + root_ + "/home"});
    ctx_.cwd = root_ + "/work";
    // Captures the shared Service by value, so every transport requested during a run shares it.
    ctx_.transport = [svc = service_]() -> errs::Result<std::unique_ptr<net::Transport>> {
      return std::unique_ptr<net::Transport>(new FakeTransport(svc));
    };
    // Records every call, then hands out answers_ front to back; once they run out it fails with
    // "no selection made".
    ctx_.pick = [this](const std::string& title,
                       const std::vector<ui::ListItem>& rows) -> errs::Result<std::string> {
      picks_.push_back({title, rows});
      if (answers_.empty()) return errs::fail("no selection made");
      auto a = answers_.front();
      answers_.erase(answers_.begin());
      return a;
    };
  }
  void TearDown() override { fs::remove_all(root_); }

  void saveToken(const std::string& token) { ASSERT_TRUE(auth::Save(ctx_.env, token)); }
  // Setting a reply for a key that already has one replaces it.
  void reply(const std::string& methodAndURL, long status, std::string body) {
    service_->replies[methodAndURL] = net::Response{status, std::move(body)};
  }
  std::string work(const std::string& rel) const { return root_ + "/work/" + rel; }
  std::string readWork(const std::string& rel) const {
    std::ifstream in(work(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Runs one top-level command with the given flag values.
  Ending run(const std::string& name, std::map<std::string, std::string> flags) {
    auto root = cmd::newRootCmd(ctx_);
    for (auto& c : root->children()) {
      if (c->name() == name) {
        cli::Call call(*c, {}, std::move(flags));
        return describe(c->run()(call));
      }
    }
    ADD_FAILURE() << "no command " << name;
    return {};
  }

  std::string root_;
  std::ostringstream out_, err_;
  std::shared_ptr<Service> service_ = std::make_shared<Service>();
  std::vector<PickCall> picks_;
  std::vector<std::string> answers_;  // the picker's choices, in order
  // Wired to out_ and err_, which are declared earlier and so are constructed before ctx_ binds to
  // them.
  cmd::Context ctx_{cmd::IOStreams{out_, err_}, {}, std::string(), {}, {}, {}, {}};
};

}  // namespace setup_test
