/*
 * Table-driven checks of config::decode and config::encode. decode accepts a TOML document and
 * reads the three top-level keys by exact spelling or any letter case, with the exact spelling
 * winning. Any key it reads must hold a string; anything that is not valid TOML, including strict
 * UTF-8 and whitespace rules, is refused. encode writes a fixed three-line layout with escaped
 * strings, and decode returns every ASCII byte and UTF-8 text it is given unchanged.
 */
#include "config/orvfile.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// want is compared only when ok is true.
struct DocCase {
  const char* name;
  std::string doc;
  bool ok;
  config::Orvfile want;
};

TEST(OrvfileDecode, DocumentTable) {
  const DocCase cases[] = {
      {"exact keys", "project = \"p1\"\ndefaultEnv = \"dev\"\napiURL = \"https://a\"\n", true, {"p1", "dev", "https://a"}},
      {"empty document", "", true, {}},
      {"comments and blank lines", "# c\n\n  \n", true, {}},
      {"missing keys stay empty", "defaultEnv = \"dev\"", true, {"", "dev", ""}},
      {"field names", "Project = \"P\"\nDefaultEnv = \"D\"\nAPIURL = \"U\"", true, {"P", "D", "U"}},
      {"any letter case", "PROJECT = 'p'\ndefaultenv = 'd'\nApiUrl = 'u'", true, {"p", "d", "u"}},
      {"exact wins over folded", "Project = \"folded\"\nproject = \"exact\"", true, {"exact", "", ""}},
      {"exact wins in any order", "project = \"exact\"\nPROJECT = \"folded\"", true, {"exact", "", ""}},
      {"quoted keys", "\"project\" = \"q\"\n'apiURL' = \"u\"", true, {"q", "", "u"}},
      {"all string forms", "project = 'lit'\ndefaultEnv = \"\"\"\nml\"\"\"\napiURL = '''raw\\n'''", true,
       {"lit", "ml", "raw\\n"}},
      {"escapes", "project = \"a\\\"b\\\\c\\n\\u00e9\\U0001F600\"", true, {"a\"b\\c\n\u00e9\U0001F600", "", ""}},
      {"extra keys and tables ignored", "other = 1\nproject = \"p\"\n[table]\ndefaultEnv = 5\n[[aot]]\nx = 1", true,
       {"p", "", ""}},
      {"dotted key is not top level", "a.project = 1\nproject.x = \"nested\"\n", false, {}},
      {"byte-order mark", "\xEF\xBB\xBFproject = \"bom\"", true, {"bom", "", ""}},
      {"CRLF line ends", "project = \"p\"\r\ndefaultEnv = \"d\"\r\n", true, {"p", "d", ""}},
      {"integer value", "project = 42", false, {}},
      {"boolean under folded key", "DEFAULTENV = true", false, {}},
      {"array value", "apiURL = [\"a\"]", false, {}},
      {"table value", "[project]\nid = \"x\"", false, {}},
      {"inline table value", "project = { id = \"x\" }", false, {}},
      {"datetime value", "project = 1979-05-27T07:32:00Z", false, {}},
      {"non-string beside an exact string", "project = \"p\"\nPROJECT = 1", false, {}},
      {"duplicate key", "project = \"a\"\nproject = \"b\"", false, {}},
      {"duplicate table", "[t]\n[t]", false, {}},
      {"not TOML", "project: p1", false, {}},
      {"unterminated string", "project = \"p", false, {}},
      {"invalid UTF-8", "project = \"\xff\"", false, {}},
      // Characters the reader must not be asked about as white space.
      {"non-ASCII text around keys", "# \u30b3\u30e1\u30f3\u30c8 \u00e9\nproject = \"\u00e9\u0416\" # \u00fc\u3041\n", true,
       {"\u00e9\u0416", "", ""}},
      {"accent after a line-ending backslash", "project = \"\"\"\\\n  \u00a7\u3001\ufefe\"\"\"", true,
       {"\u00a7\u3001\ufefe", "", ""}},
      {"plane-15 private use", "project = \"\U000F0000\U000F0BCA\U000F0BCB\"", true,
       {"\U000F0000\U000F0BCA\U000F0BCB", "", ""}},
      {"escaped and literal forms of the same characters",
       "project = \"\u00e9\\u00e9 \U000F0000\\U000F0000 \U00100000\\U00100000\"\n"
       "defaultEnv = '\u00e9\\u00e9'\napiURL = \"\"\"\n\u3041\\u3041\\\n \u3042\"\"\"",
       true,
       {"\u00e9\u00e9 \U000F0000\U000F0000 \U00100000\U00100000", "\u00e9\\u00e9", "\u3041\u3041\u3042"}},
      {"private-use character where white space may stand", "project = 2006-01-01T24:\U000F02FB0-00:00", false, {}},
      {"private-use bare key", "\U000F0000 = \"x\"\n\U00100000 = 1", false, {}},
      {"non-ASCII bare key", "\u00b5 = \"x\"", false, {}},
      {"non-ASCII bare key after ASCII", "proj\u00e5 = \"x\"", false, {}},
      {"no-break space is not white space", "project\u00a0= \"x\"", false, {}},
      {"ideographic space is not white space", "project =\u3000\"x\"", false, {}},
      {"surrogate encoded in UTF-8", "project = \"\xed\xa0\x80\"", false, {}},
      {"overlong encoding", "project = \"\xc0\xaf\"", false, {}},
      {"second byte-order mark", "\xEF\xBB\xBF\xEF\xBB\xBFproject = \"p\"", false, {}},
  };
  // Success must match ok; the fields are compared only when both decoding succeeded and success
  // was expected.
  for (const auto& c : cases) {
    auto got = config::decode(c.doc);
    EXPECT_EQ(static_cast<bool>(got), c.ok) << c.name << (got ? "" : ": " + got.error().text());
    if (got && c.ok) {
      EXPECT_EQ(got->Project, c.want.Project) << c.name;
      EXPECT_EQ(got->DefaultEnv, c.want.DefaultEnv) << c.name;
      EXPECT_EQ(got->APIURL, c.want.APIURL) << c.name;
    }
  }
}

// The error names the key as spelled in the document, here "Project".
TEST(OrvfileDecode, TypeMismatchNamesTheKey) {
  auto got = config::decode("Project = 3");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text().find("Project"), std::string::npos) << got.error().text();
}

// Fixed key order with every key present: 15 bytes for the project line, 19 for defaultEnv and 12
// for the empty apiURL make 46.
TEST(OrvfileEncode, ExactBytes) {
  const std::string example = config::encode({"p1", "dev", ""});
  EXPECT_EQ(example, "project = \"p1\"\ndefaultEnv = \"dev\"\napiURL = \"\"\n");
  EXPECT_EQ(example.size(), 46u);

  const std::pair<std::string, std::string> escapes[] = {
      {"a\"b", "a\\\"b"},       {"c:\\x", "c:\\\\x"},     {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {"\x1b[0m", "\\u001b[0m"}, {std::string(1, '\0'), "\\u0000"}, {"\x1f\x7f", "\\u001f\\u007f"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"}, {"'~ $", "'~ $"},
  };
  for (const auto& [value, written] : escapes) {
    EXPECT_EQ(config::encode({value, "", ""}), "project = \"" + written + "\"\ndefaultEnv = \"\"\napiURL = \"\"\n")
        << value;
  }
}

// All 128 ASCII bytes, NUL included, survive encode and then decode in all three fields.
TEST(OrvfileEncode, EveryByteRoundTrips) {
  // Every ASCII byte, and multi-byte UTF-8, comes back unchanged.
  std::string all;
  for (int b = 0; b < 0x80; ++b) all += static_cast<char>(b);
  const std::string values[] = {all, "\"quoted\" \\path\\ \nnext", "\xE2\x80\xA8 \xC3\xA9", ""};
  for (const auto& v : values) {
    config::Orvfile f{v, "env " + v, "https://x/" + v};
    auto back = config::decode(config::encode(f));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->Project, f.Project);
    EXPECT_EQ(back->DefaultEnv, f.DefaultEnv);
    EXPECT_EQ(back->APIURL, f.APIURL);
  }
}

}  // namespace
