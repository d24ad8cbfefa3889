// The built binary: exit statuses, what goes to stdout and what to stderr, and
// that the commands a shell runs at every Tab load no network library.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/commands.h"

// Runs the built binary with posix_spawn and sends its standard output and standard error to files
// in a fresh temporary directory. It reads both back after the child exits, then deletes the files
// and the directory. The tests check the exit status and the start of each stream for a table of
// command lines. They also check that ten thousand words or a 100 KiB word get an answer instead
// of a crash. With the loader listing what it opens, they check that quick commands load no
// network library.
extern char** environ;

namespace {

// status stays -1 when the directory could not be made or the binary could not be started.
struct Proc {
  int status = -1;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

Proc runBinary(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
  char dir[] = "/tmp/orv-binary-XXXXXX";
  // With no directory there is nowhere to capture output, so the default Proc with status -1 is
  // returned.
  if (!mkdtemp(dir)) return {};
  const std::string outPath = std::string(dir) + "/out", errPath = std::string(dir) + "/err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child opens these itself before exec, as descriptors 1 and 2; O_TRUNC empties earlier
  // content and 0600 limits them to the user.
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argvS{ORV_BINARY};
  argvS.insert(argvS.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers point into argvS's strings, which must outlive the posix_spawn call below;
  // ORV_BINARY is both the program spawned and argv[0].
  for (auto& a : argvS) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envS(extraEnv);
  // The extraEnv entries go first, ahead of the inherited ones.
  for (char** e = environ; *e; ++e) envS.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : envS) envp.push_back(e.data());
  envp.push_back(nullptr);
  Proc r;
  pid_t pid = 0;
  if (posix_spawn(&pid, ORV_BINARY, &fa, nullptr, argv.data(), envp.data()) == 0) {
    int st = 0;
    waitpid(pid, &st, 0);
    // A child killed by a signal reports 128 plus the signal number, as shells do, so a crash
    // never reads as 0 or 1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  posix_spawn_file_actions_destroy(&fa);
  // Read only after waitpid, once the child has exited and its descriptors are closed; if the
  // spawn failed, status stays -1.
  r.out = slurp(outPath);
  r.err = slurp(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  rmdir(dir);
  return r;
}

bool startsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

TEST(Binary, StatusesAndStreams) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string outPrefix, errPrefix;  // "" means the stream stays empty
  };
  const Case cases[] = {
      {{}, 0, "Orv is an open-source secrets manager for developer teams.\n\nUsage:", ""},
      {{"secrets", "--help"}, 0, "Manage secrets in the vault\n", ""},
      {{"version", "x"}, 0, std::string(cmd::kVersionLine) + "\n", ""},
      {{"logn"}, 1, "", "Error: unknown command \"logn\" for \"orv\"\n\nDid you mean this?\n\tlogin\n\n"},
      {{"secrets", "set"}, 1, "", "Error: accepts 1 arg(s), received 0\nUsage:\n  orv secrets set KEY=value [flags]\n"},
      {{"--allow-insecure=maybe", "version"}, 1, "", "Error: invalid argument \"maybe\" for \"--allow-insecure\" flag"},
      {{"help", "nosuch"}, 0, "", "Unknown help topic [`nosuch`]\nUsage:\n  orv [command]\n"},
      {{"__complete", "secrets", ""}, 0, "list\tList secret key names", ""},
  };
  for (const auto& c : cases) {
    Proc r = runBinary(c.args);
    const auto what = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << what << r.err;
    if (c.outPrefix.empty()) EXPECT_EQ(r.out, "") << what;
    else EXPECT_TRUE(startsWith(r.out, c.outPrefix)) << what << "\n" << r.out;
    if (c.errPrefix.empty()) EXPECT_EQ(r.err, "") << what;
    else EXPECT_TRUE(startsWith(r.err, c.errPrefix)) << what << "\n" << r.err;
  }
}

TEST(Binary, HugeCommandLinesAreAnsweredNotCrashedOn) {
  std::vector<std::string> many(10000, "w");
  many[0] = "version";
  Proc r = runBinary(many);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(cmd::kVersionLine) + "\n");

  r = runBinary({std::string(100 * 1024, 'x'), "\xff", ""});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(startsWith(r.err, "Error: unknown command \"xxxx")) << r.err.substr(0, 100);
}

TEST(Binary, QuickCommandsLoadNoNetworkLibrary) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"version"}, {"--help"}, {"completion", "bash"}, {"__complete", "secrets", ""}}) {
    // LD_DEBUG=files has the loader report each shared object it opens on standard error.
    Proc r = runBinary(args, {"LD_DEBUG=files"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("libcurl"), std::string::npos) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err.find("libssl"), std::string::npos) << ::testing::PrintToString(args);
    // Without libc in the listing the checks above would prove nothing.
    EXPECT_NE(r.err.find("libc.so"), std::string::npos) << "LD_DEBUG gave no list to check";
  }
}

}  // namespace
