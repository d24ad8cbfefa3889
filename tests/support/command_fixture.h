// One command run in-process as the dispatcher would run it: a throw-away HOME
// and project directory, standard input from a string, captured output, the
// fake service and a scripted picker. The working directory is a subdirectory of the project's.
#pragma once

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
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace support {

struct PickCall {
  std::string title;
  std::vector<ui::ListItem> rows;
};

// What a command's run ended with, in comparable form.
struct Ending {
  std::string kind;  // "success", "returned", "fatal", "other"
  std::string text;
};

inline Ending describe(const cli::Outcome& o) {
  if (std::holds_alternative<cli::Success>(o)) return {"success", ""};
  if (auto* e = std::get_if<errs::Error>(&o)) return {"returned", e->text()};
  if (auto* f = std::get_if<cli::Fatal>(&o)) return {"fatal", f->message};
  return {"other", ""};
}

class CommandTest : public ::testing::Test {
 public:  // open to the lambdas of case tables
  CommandTest() {
    dir_.mkdir("home");
    dir_.mkdir("work/sub");
    // The home directory as both systems name it.
    ctx_.env = platform::Environ({"HOME=" + home(), "USERPROFILE=" + home(), "LOCALAPPDATA=" + home() + "/AppData/Local",
                                  "PATH=/usr/bin:/bin"});
    ctx_.cwd = cwd();
    ctx_.service = api::clientFactory(transportTo(service_));
    ctx_.tokens = auth::fileStore(ctx_.env);
    ctx_.io.in = &in_;
    ctx_.pick = [this](const std::string& title, const std::vector<ui::ListItem>& rows) -> errs::Result<std::string> {
      picks_.push_back({title, rows});
      if (answers_.empty()) return errs::fail("no selection made");
      auto a = answers_.front();
      answers_.erase(answers_.begin());
      return a;
    };
  }

  std::string home() const { return dir_.path("home"); }
  std::string cwd() const { return dir_.path("work/sub"); }
  // Paths relative to the working directory.
  std::string cwdPath(const std::string& rel) const { return cwd() + "/" + rel; }
  void writeCwdFile(const std::string& rel, const std::string& data) { dir_.write("work/sub/" + rel, data); }
  std::string readCwdFile(const std::string& rel) const { return dir_.read("work/sub/" + rel); }
  std::vector<std::string> cwdEntries() const { return dir_.entries("work/sub"); }

  // The project file of the directory above the working one.
  void projectFile(const std::string& apiURL, const std::string& defaultEnv = "dev",
                   const std::string& project = "p1") {
    dir_.write("work/.orvfile", "project = \"" + project + "\"\ndefaultEnv = \"" + defaultEnv + "\"\napiURL = \"" +
                                    apiURL + "\"\n");
  }
  void noProject() { std::filesystem::remove(dir_.path("work/.orvfile")); }
  // The stored login: token, issued for apiURL (the origin on record beside it).
  void saveToken(const std::string& token, const std::string& apiURL) {
    ASSERT_TRUE(auth::Save(ctx_.env, token, auth::issuerOf(apiURL)));
  }
  void noToken() { std::filesystem::remove_all(home() + "/.orv"); }

  // Runs the command's run function with the given positional arguments and
  // flag values.
  cli::Outcome run(std::unique_ptr<cli::Command> (*make)(cmd::Context&), std::vector<std::string> args,
                   std::map<std::string, std::string> flags = {}) {
    auto c = make(ctx_);
    cli::Call call(*c, std::move(args), std::move(flags));
    return c->run()(call);
  }
  // The same for a command found by its path below the root ("init", "secrets get").
  cli::Outcome run(const std::string& path, std::vector<std::string> args,
                   std::map<std::string, std::string> flags = {}) {
    auto root = cmd::newRootCmd(ctx_);
    cli::Command* c = root.get();
    std::istringstream words(path);
    for (std::string word; words >> word;) {
      cli::Command* next = nullptr;
      for (auto& child : c->children())
        if (child->name() == word) next = child.get();
      if (!next) {
        ADD_FAILURE() << "no command " << path;
        return cli::ExitStatus{99};
      }
      c = next;
    }
    cli::Call call(*c, std::move(args), std::move(flags));
    return c->run()(call);
  }

  static std::string fatalText(const cli::Outcome& o) {
    auto* f = std::get_if<cli::Fatal>(&o);
    return f ? f->message : "<not a fatal report>";
  }
  static std::string errorText(const cli::Outcome& o) {
    auto* e = std::get_if<errs::Error>(&o);
    return e ? e->text() : "<not a returned failure>";
  }
  static bool succeeded(const cli::Outcome& o) { return std::holds_alternative<cli::Success>(o); }

  TempDir dir_;
  std::istringstream in_;  // standard input
  std::ostringstream out_, err_;
  std::shared_ptr<FakeService> service_ = std::make_shared<FakeService>();
  std::vector<PickCall> picks_;
  std::vector<std::string> answers_;  // the picker's choices, in order
  cmd::Context ctx_{.io = {.out = out_, .err = err_}};
};

}  // namespace support
