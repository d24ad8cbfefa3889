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
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(api::encodeJSON(in), want) << in;
}

TEST(JSONEncode, CompactWithKeysInByteOrder) {
  nlohmann::json v = {{"z", 1}, {"A", true}, {"é", nullptr}, {"a<", {1, "x", -2}}, {"n", {{"b", {}}, {"a", 1.5}}}};
  EXPECT_EQ(api::encodeJSON(v), R"({"A":true,"a\u003c":[1,"x",-2],"n":{"a":1.5,"b":null},"z":1,"é":null})");
  EXPECT_EQ(api::encodeJSON(nlohmann::json::object()), "{}");
}

}  // namespace
