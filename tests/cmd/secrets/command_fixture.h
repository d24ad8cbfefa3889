// A bound directory with a stored token, captured streams and a scripted
// service, for running one command's run function in-process.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/fake_transport.h"
#include "auth/token.h"
#include "cli/command.h"
#include "cmd/commands.h"
#include "cmd/context.h"

namespace cmdtest {

namespace fs = std::filesystem;

// Each test gets a fresh mkdtemp directory with home/ and work/sub/, a project file in work/ one
// level above the working directory, and a token saved under that HOME.
class CommandTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orv-cmd-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // canonical resolves any symbolic links in the temporary path, so root_ and every path built
    // from it are in resolved form.
    root_ = fs::canonical(tmpl).string();
    fs::create_directories(root_ + "/home");
    fs::create_directories(root_ + "/work/sub");
    ctx_.env = platform::Environ({"HOME=" + root_ + "/home", "PATH=/usr/bin:/bin"});
    ctx_.cwd = root_ + "/work/sub";
    // The factory holds script_, so replies a test adds after SetUp still reach the command.
    ctx_.transport = apitest::fakeFactory(script_);
    projectFile("https://api.test");
    ASSERT_TRUE(auth::Save(ctx_.env, "tok"));
  }
  void TearDown() override {
    // Owner permissions are restored on work/sub first, so remove_all can enter it even if a test
    // took them away.
    fs::permissions(root_ + "/work/sub", fs::perms::owner_all);
    fs::remove_all(root_);
  }

  // Overwrites work/.orvfile with project p1 and the given values inside double quotes, with no
  // escaping.
  void projectFile(const std::string& apiURL, const std::string& defaultEnv = "dev") {
    std::ofstream(root_ + "/work/.orvfile")
        << "project = \"p1\"\ndefaultEnv = \"" << defaultEnv << "\"\napiURL = \"" << apiURL << "\"\n";
  }
  void noProject() { fs::remove(root_ + "/work/.orvfile"); }
  // Removes the whole .orv directory under home, the token included.
  void noToken() { fs::remove_all(root_ + "/home/.orv"); }

  std::string cwd() const { return *ctx_.cwd; }
  void writeCwdFile(const std::string& name, const std::string& data) {
    std::ofstream(cwd() + "/" + name, std::ios::binary) << data;
  }
  std::string readCwdFile(const std::string& name) const {
    std::ifstream f(cwd() + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::vector<std::string> cwdEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(cwd())) names.push_back(e.path().filename().string());
    // Sorting makes comparisons independent of directory iteration order.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs the command's run function as the dispatcher would, with the given
  // positional arguments and flag values.
  cli::Outcome run(std::unique_ptr<cli::Command> (*make)(cmd::Context&), std::vector<std::string> args,
                   std::map<std::string, std::string> flags = {}) {
    // Each call builds a new command against the shared ctx_. The Call refers to it while run()
    // executes.
    auto c = make(ctx_);
    cli::Call call(*c, std::move(args), std::move(flags));
    return c->run()(call);
  }

  // On a variant mismatch the placeholder text shows up in the failed EXPECT_EQ.
  static std::string fatalText(const cli::Outcome& o) {
    auto* f = std::get_if<cli::Fatal>(&o);
    return f ? f->message : "<not a fatal report>";
  }
  static std::string errorText(const cli::Outcome& o) {
    auto* e = std::get_if<errs::Error>(&o);
    return e ? e->text() : "<not a returned failure>";
  }
  static bool succeeded(const cli::Outcome& o) { return std::holds_alternative<cli::Success>(o); }

  std::string root_;
  std::ostringstream out_, err_;
  std::shared_ptr<apitest::Script> script_ = std::make_shared<apitest::Script>();
  // out_ and err_ are declared earlier, and members initialize in declaration order, so the
  // streams exist before ctx_ binds to them.
  cmd::Context ctx_{cmd::IOStreams{out_, err_}, {}, std::string(), {}, {}, {}, {}};
};

}  // namespace cmdtest
