// The built orv.exe as a Windows user meets it, started from a Windows program
// with the environment the test chooses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/spawn_win32.h"

namespace {

using wintest::program;
using wintest::Ran;

Ran orv(const std::vector<std::string>& args, const std::vector<std::string>& envChanges = {},
        const std::string& cwd = "") {
  return wintest::run(program("orv"), args, wintest::environmentWith(envChanges), cwd);
}

TEST(OrvExe, OutputToAPipeIsExactlyTheBytesWithLineFeeds) {
  Ran v = orv({"version"});
  ASSERT_EQ(v.status, 0u) << v.err;
  EXPECT_EQ(v.out.rfind("orv v", 0), 0u) << v.out;
  EXPECT_EQ(v.out.back(), '\n');
  EXPECT_EQ(v.out.find('\r'), std::string::npos);

  Ran help = orv({"--help"});
  ASSERT_EQ(help.status, 0u);
  EXPECT_NE(help.out.find("\nUsage:\n  orv [command]\n"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find('\r'), std::string::npos);

  Ran bad = orv({"nosuchcommand"});
  EXPECT_EQ(bad.status, 1u);
  EXPECT_EQ(bad.err.find('\r'), std::string::npos);
  EXPECT_NE(bad.err.find("Error: "), std::string::npos) << bad.err;
}

TEST(OrvExe, NonAsciiArgumentsArriveAsUtf8) {
  // The unknown word comes back in the error line exactly as typed.
  Ran r = orv({"J\xc3\xb6rg\xe2\x82\xac"});
  EXPECT_EQ(r.status, 1u);
  EXPECT_NE(r.err.find("J\xc3\xb6rg\xe2\x82\xac"), std::string::npos) << r.err;
}

TEST(OrvExe, StartedFromTheDesktopShellItSaysSoAndStops) {
  wintest::TempDir dir;
  // runlike starts orv.exe as its child, so the parent's name is its file name.
  wintest::copyFile(program("runlike"), dir / "explorer.exe");
  Ran r = wintest::run(dir / "explorer.exe", {"--", program("orv"), "version"});
  EXPECT_EQ(r.status, 1u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");

  // Letter case counts: another name is no desktop shell.
  // (A directory of its own: the file system ignores the case of names.)
  const std::string otherDir = dir / "other";
  ::CreateDirectoryW(platform::win::widen(otherDir).c_str(), nullptr);
  wintest::copyFile(program("runlike"), otherDir + "\\Explorer.EXE");
  Ran other = wintest::run(otherDir + "\\Explorer.EXE", {"--", program("orv"), "version"});
  EXPECT_EQ(other.status, 0u) << other.err;
  EXPECT_EQ(other.out.rfind("orv v", 0), 0u);
}

TEST(OrvExe, FindsTheProjectFileUpwardAndTheTokenUnderANonAsciiProfile) {
  wintest::TempDir dir;
  const std::string profile = dir / "J\xc3\xb6rg";
  const std::string project = dir / "proj";
  ::CreateDirectoryW(platform::win::widen(profile).c_str(), nullptr);
  ::CreateDirectoryW(platform::win::widen(project).c_str(), nullptr);
  ::CreateDirectoryW(platform::win::widen(project + "\\sub").c_str(), nullptr);
  wintest::writeFile(project + "\\.orvfile",
                     "project = \"p1\"\ndefaultEnv = \"development\"\napiURL = \"http://127.0.0.1:9\"\n");

  // No token: the project file was found (from a subdirectory), the token was not.
  Ran noToken = orv({"secrets", "list"}, {"USERPROFILE=" + profile}, project + "\\sub");
  EXPECT_EQ(noToken.status, 1u);
  EXPECT_EQ(noToken.err, "Not authenticated. Run orv login.\n");

  Ran noProfile = orv({"secrets", "list"}, {"USERPROFILE="}, project + "\\sub");
  EXPECT_EQ(noProfile.status, 1u);
  EXPECT_EQ(noProfile.err, "Not authenticated. Run orv login.\n");

  // Logout removes the token under the profile even when the service is gone.
  ::CreateDirectoryW(platform::win::widen(profile + "\\.orv").c_str(), nullptr);
  wintest::writeFile(profile + "\\.orv\\token", "tok");
  Ran out = orv({"logout", "--api-url", "http://127.0.0.1:9", "--allow-insecure"}, {"USERPROFILE=" + profile});
  EXPECT_FALSE(wintest::fileExists(profile + "\\.orv\\token")) << out.out << out.err;
}

}  // namespace
