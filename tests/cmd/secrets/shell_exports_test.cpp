// The quoting of `secrets export --format shell|fish|powershell`, case by case.
// The POSIX and fish forms are also evaluated by the real shells in
// tests/e2e/scripting_e2e_posix_test.cpp; PowerShell is not in Debian's packages,
// so its form is held to the language's quoting rules here.
#include "cmd/secrets/shell_exports.h"

#include <gtest/gtest.h>

namespace {

using cmd::secrets::ShellSyntax;

struct QuoteCase {
  const char* value;
  const char* posix;
  const char* fish;
  const char* powershell;
};

TEST(ShellExports, EachShellGetsEveryByteBack) {
  const QuoteCase cases[] = {
      {"", "export A=''", "set -gx A ''", "$env:A = ''"},
      {"plain", "export A='plain'", "set -gx A 'plain'", "$env:A = 'plain'"},
      {"it's", "export A='it'\\''s'", "set -gx A 'it\\'s'", "$env:A = 'it''s'"},
      // fish reads \' inside single quotes as a quote: a value ending in a
      // backslash must not close the quoting early and run the rest.
      {"\\'; touch /tmp/x; #", "export A='\\'\\''; touch /tmp/x; #'", "set -gx A '\\\\\\'; touch /tmp/x; #'",
       "$env:A = '\\''; touch /tmp/x; #'"},
      {"a\\b", "export A='a\\b'", "set -gx A 'a\\\\b'", "$env:A = 'a\\b'"},
      {"$HOME `id` $(id) \"q\"", "export A='$HOME `id` $(id) \"q\"'", "set -gx A '$HOME `id` $(id) \"q\"'",
       "$env:A = '$HOME `id` $(id) \"q\"'"},
      {"a\nb\n", "export A='a\nb\n'", "set -gx A 'a\nb\n'", "$env:A = 'a' + [char]0x000A + 'b' + [char]0x000A"},
      {"\ttab", "export A='\ttab'", "set -gx A '\ttab'", "$env:A = '' + [char]0x0009 + 'tab'"},
      {"caf\xc3\xa9", "export A='caf\xc3\xa9'", "set -gx A 'caf\xc3\xa9'", "$env:A = 'caf' + [char]0x00E9"},
      // PowerShell takes the typographic quotes for quotes too: never left bare.
      {"\xe2\x80\x98x\xe2\x80\x99", "export A='\xe2\x80\x98x\xe2\x80\x99'", "set -gx A '\xe2\x80\x98x\xe2\x80\x99'",
       "$env:A = '' + [char]0x2018 + 'x' + [char]0x2019"},
      {"\xf0\x9f\x98\x80", "export A='\xf0\x9f\x98\x80'", "set -gx A '\xf0\x9f\x98\x80'",
       "$env:A = '' + [char]0xD83D + [char]0xDE00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const api::Secrets one{{"A", c.value}};
    EXPECT_EQ(*cmd::secrets::shellExports(one, ShellSyntax::Posix), std::string(c.posix) + "\n");
    EXPECT_EQ(*cmd::secrets::shellExports(one, ShellSyntax::Fish), std::string(c.fish) + "\n");
    EXPECT_EQ(*cmd::secrets::shellExports(one, ShellSyntax::PowerShell), std::string(c.powershell) + "\n");
  }
}

TEST(ShellExports, RefusesWhatAShellCannotHoldAndNamesOnlyTheSecret) {
  struct Case {
    api::Secrets secrets;
    ShellSyntax syntax;
    const char* failure;
  };
  const Case cases[] = {
      {{{"BAD-NAME", "v"}}, ShellSyntax::Fish, "secret name \"BAD-NAME\" is not a valid shell variable name; nothing was written"},
      {{{"A", std::string("x\0y", 3)}}, ShellSyntax::PowerShell,
       "secret A holds a NUL byte, which a shell variable cannot hold; nothing was written"},
      {{{"A", "bad\xff"}}, ShellSyntax::Fish, "secret A is not valid UTF-8, which fish cannot hold unchanged; nothing was written"},
      {{{"A", "bad\xc3"}}, ShellSyntax::PowerShell,
       "secret A is not valid UTF-8, which PowerShell cannot hold unchanged; nothing was written"},
  };
  for (const auto& c : cases) {
    auto r = cmd::secrets::shellExports(c.secrets, c.syntax);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.failure);
  }
  // POSIX shells keep bytes as they are.
  EXPECT_EQ(*cmd::secrets::shellExports({{"A", "bad\xff"}}, ShellSyntax::Posix), "export A='bad\xff'\n");
}

}  // namespace
