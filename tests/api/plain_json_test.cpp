// The plain JSON reader against the general parser: on every text it takes,
// it must report exactly the general parser's events; every text it declines
// is left to the general parser, whatever that makes of it.
#include "api/plain_json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using J = nlohmann::ordered_json;

// Writes each event as a word; refuses the event numbered refuseAt.
struct Events {
  std::vector<std::string> seen;
  size_t refuseAt = size_t(-1);

  bool add(std::string e) {
    seen.push_back(std::move(e));
    return seen.size() - 1 != refuseAt;
  }
  bool null() { return add("null"); }
  bool boolean(bool v) { return add(v ? "true" : "false"); }
  bool number_integer(J::number_integer_t v) { return add("int " + std::to_string(v)); }
  bool number_unsigned(J::number_unsigned_t v) { return add("uint " + std::to_string(v)); }
  bool number_float(J::number_float_t, const J::string_t& s) { return add("float " + s); }
  bool string(J::string_t& v) { return add("string " + v); }
  bool binary(J::binary_t&) { return add("binary"); }
  bool start_object(std::size_t) { return add("{"); }
  bool key(J::string_t& v) { return add("key " + v); }
  bool end_object() { return add("}"); }
  bool start_array(std::size_t) { return add("["); }
  bool end_array() { return add("]"); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) { return false; }
};

std::vector<std::string> general(const std::string& text, bool* ok) {
  Events e;
  *ok = J::sax_parse(text, &e, J::input_format_t::json, /*strict=*/true);
  return e.seen;
}

TEST(PlainJSON, TakesPlainTextsWithTheGeneralParsersEvents) {
  const std::string texts[] = {
      R"({"secrets":[{"key":"A","env":"dev"},{"key":"B_2","env":"dev"}]})",
      " \t\r\n{ \"a\" : [ ] , \"b\" : { } , \"c\" : [ 1 , -2 , 0 , -0 , true , false , null ] } \n",
      R"([[[["deep"]]], "x\u007fy"])",  // DEL is printable enough for JSON
      "\"just a string\"",
      "123456789012345678",
      "-123456789012345678",
      R"({"a":"","":"b","a":"again"})",  // duplicates are the handler's business
      "[]",
  };
  for (std::string text : texts) {
    // \u007f above is JSON; the raw byte is what a plain text holds.
    if (auto at = text.find("\\u007f"); at != std::string::npos) text.replace(at, 6, "\x7f");
    bool ok = false;
    const auto want = general(text, &ok);
    ASSERT_TRUE(ok) << text;
    Events got;
    EXPECT_TRUE(api::plainjson::read(text, got)) << text;
    EXPECT_EQ(got.seen, want) << text;
  }
}

TEST(PlainJSON, DeclinesEverythingElse) {
  const std::string texts[] = {
      // Not plain, though valid: left to the general parser.
      R"({"a":"line\nbreak"})", "{\"a\":\"caf\xC3\xA9\"}", "\xEF\xBB\xBF{}", "1.5", "1e3", "2E-1",
      "1234567890123456789", "-1234567890123456789", std::string(65, '[') + std::string(65, ']'),
      // Invalid: the general parser says why.
      "", " ", "{", "}", "[1,]", "[,1]", "{\"a\":1,}", "{\"a\" 1}", "{a:1}", "{\"a\":}", "[01]", "[-]", "[-01]",
      "[+1]", "tru", "truex", "nul", "[1 2]", "{} {}", "{}x", "\"unterminated", "\"tab\there\"",
      std::string("\"nul\0\"", 6), std::string("[1]\0", 4), "'single'", "[.5]", "[1.]", "NaN", "[Infinity]",
  };
  for (const auto& text : texts) {
    Events got;
    EXPECT_FALSE(api::plainjson::read(text, got)) << testing::PrintToString(text);
  }
}

TEST(PlainJSON, StopsWhereTheHandlerRefuses) {
  const std::string text = R"({"a":[1,2,3]})";
  Events got, want;
  got.refuseAt = want.refuseAt = 4;  // the second number
  EXPECT_FALSE(api::plainjson::read(text, got));
  EXPECT_FALSE(J::sax_parse(text, &want));
  EXPECT_EQ(got.seen, (std::vector<std::string>{"{", "key a", "[", "uint 1", "uint 2"}));
  EXPECT_EQ(got.seen, want.seen);
}

}  // namespace
