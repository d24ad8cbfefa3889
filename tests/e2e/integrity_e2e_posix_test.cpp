// Secrets are not lost, cut short or changed on the way: what secrets set
// accepts comes back identically through pull, push and pull again, and what
// could not is refused up front, before anything is sent.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

using Stored = std::map<std::string, std::string>;

class IntegrityE2E : public testing::Test {
 protected:
  void SetUp() override {
    box_.saveToken("tok-rw", server_.url());
    box_.bind("p1", "development", server_.url());
  }
  Stored stored() const {
    auto pairs = server_.secrets("p1", "development");
    return Stored(pairs.begin(), pairs.end());
  }
  // secrets set NAME --stdin with the value on standard input.
  e2e::RunResult setFromStdin(const std::string& name, const std::string& value) {
    return box_.run({"secrets", "set", name, "--stdin", "--allow-insecure"}, {}, value);
  }

  e2e::DevServer server_{R"({"projects":[{"id":"p1","slug":"web","envs":[
      {"name":"development","secrets":{"A":"1"}}]}],"tokens":[{"token":"tok-rw"}]})"};
  e2e::Sandbox box_;
};

// A value that is not UTF-8 or holds NUL, and a name that cannot be an
// environment variable or a .env name, are refused by both forms of set,
// with the reason, and nothing reaches the service.
TEST_F(IntegrityE2E, SetRefusesWhatCannotBeStoredAsGiven) {
  struct Case {
    std::string name, value, why;
  } cases[] = {
      {"BIN", "ab\xff\xfe" "cd", "the value is not valid UTF-8"},
      {"NUL", std::string("a\0b", 3), "the value holds a NUL byte"},
      {"A B", "1", "the secret name \"A B\" cannot be an environment variable name: it holds white space"},
      {"TAB\t", "1", "the secret name \"TAB\\t\" cannot be an environment variable name: it holds white space"},
      {"NB\xC2\xA0SP", "1", "the secret name \"NB\\u00a0SP\" cannot be an environment variable name: it holds white space"},
      {"LF\nX", "1", "the secret name \"LF\\nX\" cannot be an environment variable name: it holds a control character"},
      {"C1\xC2\x85", "1", "the secret name \"C1\\u0085\" cannot be an environment variable name: it holds a control character"},
      {"#X", "1", "the secret name \"#X\" begins with \"#\", which .env reads as a comment"},
      {"\xEF\xBB\xBFX", "1", "the secret name \"\\ufeffX\" begins with U+FEFF, which .env reads as a byte-order mark"},
      {"BAD\xE9", "1", "the secret name \"BAD\\xe9\" is not valid UTF-8"},
      {"LONG", std::string(65529, 'v'),
       "the value is too long: a .env line holds at most 65535 bytes, and NAME=\"value\" would take 65536"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name) + " = " + testing::PrintToString(c.value.substr(0, 20)));
    auto viaStdin = setFromStdin(c.name, c.value);
    EXPECT_EQ(viaStdin.status, 1);
    EXPECT_EQ(viaStdin.out, "");
    EXPECT_EQ(viaStdin.err.rfind("Error: " + c.why + "; nothing was sent\n", 0), 0u) << viaStdin.err;
    if (c.value.find('\0') == std::string::npos && c.name.find('\n') == std::string::npos) {
      auto viaArgument = box_.run({"secrets", "set", c.name + "=" + c.value, "--allow-insecure"});
      EXPECT_EQ(viaArgument.status, 1);
      EXPECT_EQ(viaArgument.err.rfind("Error: " + c.why + "; nothing was sent\n", 0), 0u) << viaArgument.err;
    }
  }
  // An empty name through standard input.
  auto empty = setFromStdin("", "1");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(stored(), (Stored{{"A", "1"}}));

  // One byte shorter fits exactly.
  auto fits = setFromStdin("LONG", std::string(65528, 'v'));
  EXPECT_EQ(fits.status, 0) << fits.err;
}

// Every awkward name and value that set takes comes back identically
// through pull, then push, then pull again.
TEST_F(IntegrityE2E, WhatSetAcceptsSurvivesPullPushPull) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"DQ", "\"double quoted\""},
      {"SQ", "'single quoted'"},
      {"HALF", "\"half"},
      {"MIXED", "'\"both\"'"},
      {"HASH", "a # not a comment"},
      {"HASH_FIRST", "#starts with a hash"},
      {"EQ", "a=b==c="},
      {"SPACES", "  around  "},
      {"TABS", "\tx\t"},
      {"NBSP", "\xC2\xA0no-break\xC2\xA0"},
      {"IDEO", "\xE3\x80\x80wide space\xE3\x80\x80"},
      {"CR_IN", "a\rb"},
      {"CR_END", "ends in CR\r"},
      {"BOM_IN", "x\xEF\xBB\xBFy"},
      {"BOM_FIRST", "\xEF\xBB\xBF" "at the front"},
      {"EXPORTED", "export A=1"},
      {"export", "a name like the keyword"},
      {"BACKSLASH", "a\\nb\\"},
      {"DOLLAR", "$HOME ${X} `cmd`"},
      {"NON_ASCII", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
      {"N\xC3\x9C", "non-ASCII name"},
      {"EMPTY", ""},
      {"QUOTES_ONLY", "\"\""},
      {"LONG", std::string(65528, 'v')},
      {"LONG_SPACED", " " + std::string(60000, 'w') + " "},
  };
  Stored want{{"A", "1"}};
  for (const auto& [name, value] : pairs) {
    auto r = value.empty() ? box_.run({"secrets", "set", name + "=", "--allow-insecure"}) : setFromStdin(name, value);
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    want[name] = value;
  }
  ASSERT_EQ(stored(), want);

  auto pull = box_.run({"secrets", "pull", "--allow-insecure"});
  ASSERT_EQ(pull.status, 0) << pull.err;
  const std::string first = box_.read(".env");
  auto push = box_.run({"secrets", "push", "--allow-insecure"});
  ASSERT_EQ(push.status, 0) << push.err;
  EXPECT_EQ(push.err, "");
  EXPECT_EQ(push.out, "Pushed " + std::to_string(want.size()) + " secrets (0 created, " + std::to_string(want.size()) +
                          " updated).\n");
  for (const auto& [name, value] : stored()) {
    EXPECT_EQ(value, want[name]) << name;
  }
  EXPECT_EQ(stored(), want);
  auto again = box_.run({"secrets", "pull", "--allow-insecure"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(box_.read(".env"), first);
}

// The service holds names that no environment variable can carry: run
// names the first it meets and starts nothing.
TEST(IntegrityRunE2E, RunRefusesNamesThatAreNoVariableNames) {
  struct Case {
    std::string seedName, shown, why;
  } cases[] = {
      {"A=B", "\"A=B\"", "it holds \"=\""},
      {"", "\"\"", "the name is empty"},
      {"X\\nY", "\"X\\nY\"", "it holds a control character"},
      {"SP ACE", "\"SP ACE\"", "it holds white space"},
      {"NUL\\u0000", "\"NUL\\x00\"", "it holds a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seedName);
    e2e::DevServer server(R"({"projects":[{"id":"p1","slug":"web","envs":[{"name":"dev","secrets":{"OK":"1",")" +
                          c.seedName + R"(":"v"}}]}],"tokens":[{"token":"tok-rw"}]})");
    e2e::Sandbox box;
    box.saveToken("tok-rw", server.url());
    box.bind("p1", "dev", server.url());
    auto r = box.run({"run", "--", "sh", "-c", "touch started"}, {"ORV_ALLOW_INSECURE=1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orv: cannot run \"sh\": the secret name " + c.shown +
                         " cannot be an environment variable name: " + c.why + "\n");
    EXPECT_FALSE(box.exists("started"));
  }
}

}  // namespace
