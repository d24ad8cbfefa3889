// The built binary: exit statuses, what goes to stdout and what to stderr, and
// that the commands a shell runs at every Tab load no network library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/commands.h"
#include "e2e/harness.h"

// Runs the built binary as a child process through the shared e2e harness, with the test's own
// environment inherited. It then checks the exit status, standard output and standard error for a
// table of command lines. Expected output is a prefix, so only the start of each stream is
// compared. Another test passes ten thousand words, or a 100 KiB word, to see that the process
// answers. A third has the dynamic loader list the files it opens and checks that quick commands
// pull in no network or crypto library.
extern char** environ;

namespace {

using Proc = e2e::RunResult;

// The binary with the test's own environment after extraEnv.
Proc runBinary(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
  e2e::Process::Options o;
  o.program = ORV_BINARY;
  o.args = args;
  // The extraEnv entries come first, ahead of every inherited variable.
  o.env = extraEnv;
  for (char** e = environ; *e; ++e) o.env.emplace_back(*e);
  return e2e::Process(o).wait();
}

// rfind from position 0 can only match at the start, so this is a prefix test.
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
      {{"__complete", "secrets", ""}, 0, "export\tPrint the environment's secrets to standard output\nget\t", ""},
  };
  for (const auto& c : cases) {
    Proc r = runBinary(c.args);
    const auto what = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << what << r.err;
    // An empty prefix would match any output, so an empty expectation is checked as an exactly
    // empty stream instead.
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

  // One 100 KiB word, a lone 0xff byte and an empty word; the long word is the one reported as the
  // unknown command.
  r = runBinary({std::string(100 * 1024, 'x'), "\xff", ""});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(startsWith(r.err, "Error: unknown command \"xxxx")) << r.err.substr(0, 100);
}

TEST(Binary, QuickCommandsLoadNoNetworkOrCryptoLibrary) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"version"}, {"--help"}, {"completion", "bash"}, {"__complete", "secrets", ""}}) {
    // LD_DEBUG=files makes the dynamic loader write each shared object it opens to standard error,
    // which the finds below search.
    Proc r = runBinary(args, {"LD_DEBUG=files"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("libcurl"), std::string::npos) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err.find("libssl"), std::string::npos) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err.find("libnettle"), std::string::npos) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err.find("libcrypto"), std::string::npos) << ::testing::PrintToString(args);
    // Without libc in the listing the loader ignored LD_DEBUG, and the absence checks above would
    // pass without proving anything.
    EXPECT_NE(r.err.find("libc.so"), std::string::npos) << "LD_DEBUG gave no list to check";
  }
}

}  // namespace
