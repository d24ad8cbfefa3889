/*
 * Tests the Windows command-line helpers as pure string functions. quoteArgument and
 * joinCommandLine must produce text that splitLikeTheCRuntime, the local reference splitter, reads
 * back word for word, and splitCommandLine must split whole lines, program name included. Other
 * tests check the cmd.exe lines built for batch scripts and for opening a URL. findProgramIn runs
 * a PATH and PATHEXT search through FakeFiles, which answers its file questions from a few
 * case-insensitive names under a fixed working directory C:\work.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using platform::win::ProgramSearch;

// The C runtime's splitting of the words after the program name: white space
// separates words outside quotes; 2n backslashes before a quote give n and the
// quote opens or closes; 2n+1 give n and a literal quote; other backslashes
// are literal.
std::vector<std::string> splitLikeTheCRuntime(const std::string& line) {
  // Example: three backslashes then a quote give one backslash (3 / 2) and, since 3 is odd, a
  // literal quote. Two backslashes then a quote give one backslash and open or close the quoted
  // part.
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Stopping here keeps trailing blanks from producing an empty last word; an empty word only
    // arises from a quote pair such as "".
    if (i == line.size()) break;
    std::string word;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        word.append(backslashes / 2, '\\');
        if (backslashes % 2) {
          word += '"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        // A backslash run not followed by a quote is copied as is, including one that ends the
        // line.
        word.append(backslashes, '\\');
        // Outside quotes a blank ends the word and is left for the skip loop above; inside quotes
        // it is copied.
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) word += line[i++];
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

TEST(CommandLine, EveryWordComesBackAsOneArgument) {
  // The words cover blanks, tabs, empty and all-blank words, lone and doubled quotes, trailing
  // backslashes, backslashes before a quote, a newline, shell metacharacters and UTF-8. Each must
  // come back both from the joined line and from its own quoting.
  const std::vector<std::string> words = {
      "plain",       "two words",     "",          "tab\there",       "say \"hi\"",  "\"",
      "\"\"",        "trailing\\",    "two\\\\",   "C:\\Program Files\\", "a\\\"b",    "a\\\\\"b",
      "\\\\server\\share", "new\nline", "   ",      "--flag=x y",      "&|<>^%!",      "caf\xc3\xa9 ok",
  };
  std::string line = platform::win::joinCommandLine(words);
  EXPECT_EQ(splitLikeTheCRuntime(line), words) << line;
  for (const auto& w : words) {
    EXPECT_EQ(splitLikeTheCRuntime(platform::win::quoteArgument(w)), std::vector<std::string>{w}) << w;
  }
}

TEST(CommandLine, SplitsAWholeCommandLineAsTheSystemDoes) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  };
  // A doubled quote inside quotes reads as one literal quote, and runs of blanks, a tab and a
  // trailing space add no words. An empty line gives one empty program name.
  const std::vector<Case> cases = {
      {"orv.exe version", {"orv.exe", "version"}},
      {"\"C:\\Program Files\\orv\\orv.exe\"  secrets\tlist ", {"C:\\Program Files\\orv\\orv.exe", "secrets", "list"}},
      {"C:\\a\\orv.exe \"\" x", {"C:\\a\\orv.exe", "", "x"}},
      {"o a\\\\\"b c\" d", {"o", "a\\b c", "d"}},
      {"o \"say \"\"hi\"\"\"", {"o", "say \"hi\""}},
      {"o J\xc3\xb6rg", {"o", "J\xc3\xb6rg"}},
      {"", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::win::splitCommandLine(c.line), c.words) << c.line;
  // Whatever joinCommandLine writes, splitCommandLine reads back.
  const std::vector<std::string> words = {"C:\\x y\\orv.exe", "", "a\\\"b", "trail\\", "\"", "x y"};
  EXPECT_EQ(platform::win::splitCommandLine(platform::win::joinCommandLine(words)), words);
}

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string word, quoted;
  };
  const Case cases[] = {
      {"abc", "abc"},
      {"C:\\dir\\x.exe", "C:\\dir\\x.exe"},
      {"a b", "\"a b\""},
      {"", "\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"end\\ x\\", "\"end\\ x\\\\\""},
      {"q\\\"", "\"q\\\\\\\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::win::quoteArgument(c.word), c.quoted) << c.word;
}

TEST(CommandLine, BatchFilesAreRecognisedByExtension) {
  // A final .bat or .cmd extension matches in any letter case. A bare "bat", a .bat followed by
  // another extension, and .cmdx do not match.
  for (std::string p : {"x.bat", "C:\\t\\NPM.CMD", "a.Bat"}) EXPECT_TRUE(platform::win::isBatchFile(p)) << p;
  for (std::string p : {"x.exe", "bat", "x.bat.exe", "x.cmdx"}) EXPECT_FALSE(platform::win::isBatchFile(p)) << p;
}

TEST(CommandLine, BatchArgumentsCannotRunASecondCommandOrExpandAVariable) {
  struct Case {
    std::vector<std::string> args;
    std::string tail;  // after the script's name
  };
  // Metacharacters are kept inside quotes rather than escaped. Every % has %cd:~,% spliced in
  // after it, a quote inside an argument is doubled, and backslashes before a quote are doubled.
  // The cmd.exe prefix is fixed, and the script name and arguments are wrapped in one more pair of
  // quotes.
  const Case cases[] = {
      {{"plain"}, " plain"},
      {{"a&calc"}, " \"a&calc\""},
      {{"x|y", "<in", ">out"}, " \"x|y\" \"<in\" \">out\""},
      {{"^caret"}, " \"^caret\""},
      {{"%PATH%"}, " \"%%cd:~,%PATH%%cd:~,%\""},
      {{"\" & calc & \""}, " \"\"\" & calc & \"\"\""},
      {{"dir\\\"&x"}, " \"dir\\\\\"\"&x\""},
      {{""}, " \"\""},
      {{"end\\", "a b\\"}, " end\\ \"a b\\\\\""},
      {{"!x!"}, " \"!x!\""},
  };
  for (const auto& c : cases) {
    auto line = platform::win::batchCommandLine("C:\\Windows\\system32\\cmd.exe", "C:\\t\\echo args.bat", c.args);
    ASSERT_TRUE(line) << c.args[0];
    EXPECT_EQ(*line, "C:\\Windows\\system32\\cmd.exe /e:ON /v:OFF /d /s /c \"\"C:\\t\\echo args.bat\"" + c.tail + "\"")
        << c.args[0];
    // The interpreter's quote state is back to closed after every argument:
    // the quotes of the whole line are balanced.
    EXPECT_EQ(std::count(line->begin(), line->end(), '"') % 2, 0) << *line;
  }
}

TEST(CommandLine, BatchArgumentsThatCannotBeQuotedRefuseTheStart) {
  // A line feed, carriage return or NUL in any argument makes batchCommandLine fail instead of
  // building a line. So does a quote in the script's own name.
  for (const std::string& bad : std::vector<std::string>{"line\nbreak", "cr\rhere", std::string("nul\0x", 5)}) {
    auto line = platform::win::batchCommandLine("cmd.exe", "x.bat", {"ok", bad});
    EXPECT_FALSE(line) << ::testing::PrintToString(bad);
  }
  EXPECT_FALSE(platform::win::batchCommandLine("cmd.exe", "odd\".bat", {}));
}

TEST(CommandLine, TheBrowserGetsTheAddressAndNothingElse) {
  struct Case {
    std::string url, quotedForStart;
  };
  // &, |, ^, < and > stay as they are inside the quoted URL. A quote, CR and LF are
  // percent-encoded first, and each percent sign, original or new, then becomes %%cd:~,%.
  const Case cases[] = {
      {"https://orv.test/api/v1/auth/cli-callback?redirect=http%3A%2F%2F127.0.0.1%3A4000%2Fcallback",
       "https://orv.test/api/v1/auth/cli-callback?redirect=http%%cd:~,%3A%%cd:~,%2F%%cd:~,%2F127.0.0.1%%cd:~,%3A4000%%cd:~,%"
       "2Fcallback"},
      {"https://x.test/a&calc.exe", "https://x.test/a&calc.exe"},
      {"https://x.test/^a|b<c>d", "https://x.test/^a|b<c>d"},
      {"https://x.test/%PATH%", "https://x.test/%%cd:~,%PATH%%cd:~,%"},
      {"https://x.test/\"&calc&\"", "https://x.test/%%cd:~,%22&calc&%%cd:~,%22"},
      {"https://x.test/a\r\nb", "https://x.test/a%%cd:~,%0D%%cd:~,%0Ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::win::browserCommandLine("C:\\W\\cmd.exe", c.url),
              "C:\\W\\cmd.exe /c start \"\" \"" + c.quotedForStart + "\"")
        << c.url;
  }
}

// A file system of a few names, compared without regard to letter case.
struct FakeFiles {
  std::set<std::string> files;
  // Builds the key used in files. A relative path goes under C:\work, letters are lowercased, each
  // "\.\" loses its "\." and forward slashes become backslashes. For example, ".\local.exe"
  // becomes "C:\work\.\local.exe" and then "c:\work\local.exe".
  static std::string fold(std::string s) {
    bool absolute = (s.size() > 1 && s[1] == ':') || (!s.empty() && s[0] == '\\');
    if (!absolute) s = "C:\\work\\" + s;
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (size_t p; (p = s.find("\\.\\")) != std::string::npos;) s.erase(p, 2);
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
  }
  // The isFile and sameFile callbacks compare folded names, and isFile captures this, so the
  // FakeFiles must outlive the returned search.
  ProgramSearch search(std::string path, std::string pathext = ".COM;.EXE;.BAT;.CMD") const {
    ProgramSearch s;
    s.path = std::move(path);
    s.pathext = std::move(pathext);
    s.cwd = "C:\\work";
    s.isFile = [this](const std::string& p) { return files.count(fold(p)) > 0; };
    s.sameFile = [](const std::string& a, const std::string& b) { return fold(a) == fold(b); };
    return s;
  }
};

TEST(ProgramLookup, FindsProgramsAsTheProcessStartDoes) {
  FakeFiles fs;
  fs.files = {"c:\\bin\\tool.exe",     "c:\\bin\\tool.exe.bat", "c:\\bin\\both.com",  "c:\\bin\\both.exe",
              "c:\\bin\\bare",         "c:\\other\\npm.cmd",    "c:\\work\\local.exe", "c:\\work\\sub\\s.exe",
              "d:\\x;y\\quoted.exe",   "c:\\work\\bin\\rel.exe", "c:\\apps\\late.bat"};
  struct Case {
    std::string word, path, pathext, want;  // want "" : not started
  };
  // Results keep the word's and the PATH entry's letter case, with the extension appended in lower
  // case: "TOOL" gives C:\bin\TOOL.exe. Empty PATH entries are skipped, a quoted entry keeps its
  // semicolon, and PATHEXT entries without a dot still match, as "exe;bat" shows.
  const Case cases[] = {
      {"tool", "C:\\bin", ".COM;.EXE", "C:\\bin\\tool.exe"},
      {"TOOL", "C:\\bin", ".COM;.EXE", "C:\\bin\\TOOL.exe"},
      {"tool.exe", "C:\\bin", ".BAT", "C:\\bin\\tool.exe"},  // as written first
      {"both", "C:\\bin", "", "C:\\bin\\both.com"},          // .com first when PATHEXT is empty
      {"both", "C:\\bin", ".EXE;.COM", "C:\\bin\\both.exe"},
      {"bare", "C:\\bin", "", ""},                           // never tried bare
      {"npm", ";;C:\\bin;C:\\other", "", "C:\\other\\npm.cmd"},
      {"quoted", "\"D:\\x;y\";C:\\bin", "", "D:\\x;y\\quoted.exe"},
      {"late", "C:\\bin;C:\\apps", "exe;bat", "C:\\apps\\late.bat"},
      {"missing", "C:\\bin", "", ""},
      {".\\local", "C:\\bin", "", "C:\\work\\.\\local.exe"},  // named with a path: fine
      {"sub/s", "", "", "C:\\work\\sub/s.exe"},
      {"C:\\bin\\tool", "", "", "C:\\bin\\tool.exe"},
      {"local", "C:\\bin", "", ""},                          // only in the working directory
      {"rel", "bin", "", ""},                                // a relative PATH entry is the working directory
      {"local", "C:\\bin;C:\\work", "", "C:\\work\\local.exe"},  // PATH finds that very file
  };
  for (const auto& c : cases) {
    auto got = platform::win::findProgramIn(c.word, fs.search(c.path, c.pathext));
    if (c.want.empty()) {
      EXPECT_FALSE(got) << c.word << " found " << (got ? *got : "");
    } else {
      ASSERT_TRUE(got) << c.word << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.word;
    }
  }
}

// With the switch off, "tool" in the working directory is a different file from PATH's copy, and
// the lookup fails. With noDefaultCurrentDirectory on, the working directory copy no longer blocks
// it and PATH's copy is found. An empty word fails either way.
TEST(ProgramLookup, TheWorkingDirectoryRuleDependsOnItsSwitch) {
  FakeFiles fs;
  fs.files = {"c:\\work\\tool.exe", "c:\\bin\\tool.exe"};
  auto s = fs.search("C:\\bin");
  EXPECT_FALSE(platform::win::findProgramIn("tool", s));  // a different file than PATH's
  s.noDefaultCurrentDirectory = true;
  auto got = platform::win::findProgramIn("tool", s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "C:\\bin\\tool.exe");
  EXPECT_FALSE(platform::win::findProgramIn("", s));
}

}  // namespace
