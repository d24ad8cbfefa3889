#include "api/json_encode.h"

#include <gtest/gtest.h>

namespace {

TEST(JSONEncode, StringsAreEscapedForSafeEmbedding) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"\n\r\t\b\f\\/", R"("\n\r\t\b\f\\/")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xff", R"("\ufffd")"},
      {"a\xe2\x82z", R"("a\ufffd\ufffdz")"},          // truncated sequence: one per byte
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},    // an encoded surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")"},              // overlong
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"é€😀\u2027", "\"é€😀\u2027\""},
      // Escapes between runs of plain text keep the text around them.
      {"ab<cd\xff" "ef\u2028gh\"", R"("ab\u003ccd\ufffdef\u2028gh\"")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(api::encodeJSON(in), want) << in;
}

TEST(JSONEncode, CompactWithKeysInByteOrder) {
  nlohmann::json v = {{"z", 1}, {"A", true}, {"é", nullptr}, {"a<", {1, "x", -2}}, {"n", {{"b", {}}, {"a", 1.5}}}};
  EXPECT_EQ(api::encodeJSON(v), R"({"A":true,"a\u003c":[1,"x",-2],"n":{"a":1.5,"b":null},"z":1,"é":null})");
  EXPECT_EQ(api::encodeJSON(nlohmann::json::object()), "{}");
}

// The import body written from pairs reads as the document encodeJSON writes
// from the same secrets: names in byte order, the last of equal names kept.
TEST(JSONEncode, ImportBodyFromPairs) {
  using Refs = std::vector<api::SecretRef>;
  const Refs cases[] = {
      {},
      {{"b", "2"}, {"a", "1"}, {"B", "x"}, {"é", "e"}},
      {{"K", "first"}, {"A", "1"}, {"K", "second"}, {"K", "last"}},
      {{"", "empty name"}, {"<&>", "v\n\"q\"\xff"}, {"\xc3", "\u2029"}, {"z", ""}},
  };
  for (const auto& pairs : cases) {
    nlohmann::json secrets = nlohmann::json::object();
    for (const auto& p : pairs) secrets[std::string(p.name)] = std::string(p.value);
    const nlohmann::json doc = {{"env", "dev <1>"}, {"secrets", secrets}};
    EXPECT_EQ(api::encodeImportBody("dev <1>", pairs), api::encodeJSON(doc));
  }
}

}  // namespace
