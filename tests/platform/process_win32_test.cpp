// Starting programs on Windows, through the helper that does what `orv run`
// does after its request: lookup, environment, quoting, batch files, exit codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/spawn_win32.h"

namespace {

using wintest::program;
using wintest::Ran;

class StartProgram : public ::testing::Test {
 protected:
  // runlike [--secret ...] -- words..., in the temporary directory.
  Ran runlike(const std::vector<std::string>& words, const std::vector<std::string>& envChanges = {},
              const std::vector<std::string>& secrets = {}) {
    // Each secret becomes its own "--secret" pair ahead of "--", so every word after "--" is the
    // command.
    std::vector<std::string> args;
    for (const auto& s : secrets) {
      args.push_back("--secret");
      args.push_back(s);
    }
    args.push_back("--");
    args.insert(args.end(), words.begin(), words.end());
    // The child gets the base environment with envChanges applied, and runs with the temporary
    // directory as its working directory.
    return wintest::run(program("runlike"), args, wintest::environmentWith(envChanges), dir_.path());
  }
  // PATH holding only the test programs' directory.
  std::vector<std::string> programsOnPath(std::vector<std::string> more = {}) {
    // PATH is appended after the other changes, so it names only the test programs' directory.
    more.push_back("PATH=" + wintest::programDir());
    return more;
  }

  wintest::TempDir dir_;
};

TEST_F(StartProgram, EndsWithTheChildsFullExitCode) {
  // Codes above 255, up to the largest 32-bit value, must come through whole; comparing them as
  // decimal text covers the full unsigned range.
  for (std::string code : {"0", "3", "255", "256", "512", "3221225477", "4294967295"}) {
    Ran r = runlike({"argecho"}, programsOnPath({"ARGECHO_EXIT=" + code}));
    EXPECT_EQ(std::to_string(r.status), code) << r.err;
  }
}

TEST_F(StartProgram, EveryWordReachesTheChildAsOneArgument) {
  const std::vector<std::string> words = {"plain", "two words", "", "say \"hi\"", "trailing\\", "C:\\Program Files\\",
                                          "a\\\"b", "&|<>^%PATH%!", "J\xc3\xb6rg \xe2\x82\xac"};
  std::vector<std::string> cmd{"argecho"};
  cmd.insert(cmd.end(), words.begin(), words.end());
  Ran r = runlike(cmd, programsOnPath());
  ASSERT_EQ(r.status, 0u) << r.err;
  std::string want;
  // argecho prints each argument in brackets on its own line. An empty word therefore shows as
  // "[]", and a word split in two would show as extra lines.
  for (const auto& w : words) want += "[" + w + "]\n";
  EXPECT_EQ(r.out, want);
  // No CR may appear, which shows argecho's line ends are not translated.
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
}

TEST_F(StartProgram, ABatchFileGetsItsArgumentsAndNeverASecondCommand) {
  wintest::writeFile(dir_ / "show.bat", "@echo off\r\necho one=%1\r\necho two=%2\r\n");
  const std::string marker = dir_ / "injected.txt";
  // The & and | in the words would make the interpreter run echo as a second command; if they took
  // effect, the marker file would appear.
  Ran r = runlike({".\\show.bat", "a&echo x>\"" + marker + "\"", "b|echo x>\"" + marker + "\"", "^&"}, {});
  EXPECT_EQ(r.status, 0u) << r.err;
  EXPECT_NE(r.out.find("one="), std::string::npos) << r.out;
  EXPECT_FALSE(wintest::fileExists(marker)) << r.out;

  // A line break cannot be given to the interpreter safely: not started.
  Ran refused = runlike({".\\show.bat", "line\nbreak&echo x>\"" + marker + "\""});
  // A refusal exits with 1, prints nothing at all, and never starts the batch file.
  EXPECT_EQ(refused.status, 1u);
  EXPECT_EQ(refused.out + refused.err, "");
  EXPECT_FALSE(wintest::fileExists(marker));
}

TEST_F(StartProgram, LooksUpProgramsByPathAndPathext) {
  wintest::copyFile(program("argecho"), dir_ / "local.exe");
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> env;
    DWORD status;
  };
  const std::string progs = wintest::programDir();
  // A status of 1 with no output means the program was not found and not started. An empty PATHEXT
  // falls back to the default list in the comment.
  const Case cases[] = {
      {{"argecho"}, {"PATH=" + progs}, 0},
      {{"ARGECHO.EXE"}, {"PATH=" + progs}, 0},
      {{"argecho"}, {"PATH=" + progs, "PATHEXT="}, 0},      // .com;.exe;.bat;.cmd
      {{"argecho"}, {"PATH=" + progs, "PATHEXT=.BAT"}, 1},  // .exe not listed
      {{"argecho"}, {"PATH=C:\\nowhere"}, 1},
      {{"local"}, {"PATH=" + progs}, 1},                    // only in the working directory
      {{".\\local"}, {"PATH=" + progs}, 0},
      {{"local"}, {"PATH=" + progs + ";" + dir_.path()}, 0},  // PATH finds that very file
      {{"echo"}, {"PATH=" + progs}, 1},                     // a shell built-in is no program
      {{dir_ / "local"}, {"PATH="}, 0},
  };
  for (const auto& c : cases) {
    Ran r = runlike(c.words, c.env);
    EXPECT_EQ(r.status, c.status) << c.words[0] << " with " << c.env.back() << ": " << r.err;
    // A refused start must also be silent, which separates it from a child that merely exits with
    // 1.
    if (c.status == 1) {
      EXPECT_EQ(r.out + r.err, "") << c.words[0];
    }
  }
}

TEST_F(StartProgram, PathIsReadBeforeTheSecretsAreAdded) {
  // The secret PATH points nowhere, yet argecho is still found through the inherited PATH. The
  // child nevertheless sees the secret value, so lookup happens before the secrets are applied.
  Ran r = runlike({"argecho"}, programsOnPath({"ARGECHO_ENV=PATH"}), {"PATH=C:\\secret"});
  ASSERT_EQ(r.status, 0u) << r.err;
  EXPECT_EQ(r.out, "env:PATH=C:\\secret\n");
}

TEST_F(StartProgram, OneEntryPerNameWhateverItsLetterCase) {
  // The inherited variable and the secret differ only in letter case.
  Ran r = runlike({"argecho"}, programsOnPath({"ARGECHO_ENV=ORV_TEST_VAR", "ORV_TEST_VAR=inherited"}),
                  {"orv_test_var=secret"});
  ASSERT_EQ(r.status, 0u) << r.err;
  // Only one entry reaches the child, carrying the secret's spelling and value.
  EXPECT_EQ(r.out, "env:orv_test_var=secret\n");
}

}  // namespace
