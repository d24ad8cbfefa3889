// The cached copy's file: what opens, what is refused and why.
#include "cache/copy_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every test seals and opens under this scope and token unless it passes others.
const cache::Scope kScope{"https://api.orv.dev:443", "prj_1", "development"};
const std::string kToken = "token-of-the-fetch";

cache::Copy sample() {
  cache::Copy c;
  // Covers an empty value, non-UTF-8 bytes including NUL, and non-ASCII names, so sealing must be
  // byte-exact.
  c.secrets = {{"DATABASE_URL", "postgres://u:p@db/app"},
               {"EMPTY", ""},
               {"BINARY", std::string("a\0b\xff", 4)},
               {"ÜNICODE", "värde ✓"}};
  c.fetchedAt = 1'765'000'000;
  return c;
}

// On failure it records the error and returns an empty string, so the caller goes on to an open
// that fails.
std::string sealed(const cache::Copy& c = sample(), const cache::Scope& s = kScope, const std::string& token = kToken) {
  auto file = cache::sealCopy(s, token, c);
  if (!file) ADD_FAILURE() << file.error().text();
  return file.value_or("");
}

// Why the file did not open, or "opened".
std::string outcome(const std::string& file, const cache::Scope& s = kScope, const std::string& token = kToken) {
  auto copy = cache::openCopy(s, token, file);
  if (copy) return "opened";
  // Refusals carry a cache::Unreadable kind; any other error is reported as a plain failure with
  // its text.
  const auto* why = copy.error().as<cache::Unreadable>();
  if (!why) return "failure: " + copy.error().text();
  switch (*why) {
    case cache::Unreadable::NotACopy:
      return "not a copy";
    case cache::Unreadable::OtherToken:
      return "other token";
    case cache::Unreadable::Tampered:
      return "tampered";
  }
  return "?";
}

TEST(CopyFile, OpensWhatWasSealed) {
  // The second copy has no secrets and fetchedAt 0, so an empty copy must round-trip too.
  for (const cache::Copy& c : {sample(), cache::Copy{{}, 0}}) {
    auto copy = cache::openCopy(kScope, kToken, sealed(c));
    ASSERT_TRUE(copy) << copy.error().text();
    EXPECT_EQ(copy->secrets, c.secrets);
    EXPECT_EQ(copy->fetchedAt, c.fetchedAt);
  }
}

TEST(CopyFile, HoldsNoNameOrValueInPlainTextAndNeverTheSameBytesTwice) {
  const std::string a = sealed(), b = sealed();
  EXPECT_NE(a, b);  // fresh salt and nonce each time
  for (const auto& [name, value] : sample().secrets) {
    EXPECT_EQ(a.find(name), std::string::npos) << name;
    // Values of two bytes or fewer are skipped, since random bytes can hold so short a string by
    // chance.
    if (value.size() > 2) {
      EXPECT_EQ(a.find(value), std::string::npos) << name;
    }
  }
  EXPECT_EQ(a.find(kToken), std::string::npos);
  EXPECT_EQ(a.find("prj_1"), std::string::npos);
}

TEST(CopyFile, EveryFlippedByteIsRefused) {
  cache::Copy small;
  small.secrets = {{"A", "1"}};
  small.fetchedAt = 1'765'000'000;
  const std::string file = sealed(small);
  // Flips the lowest and then the highest bit of every byte of a one-secret file, one change at a
  // time.
  for (size_t i = 0; i < file.size(); ++i) {
    for (unsigned char bit : {0x01, 0x80}) {
      std::string changed = file;
      changed[i] = static_cast<char>(changed[i] ^ bit);
      const std::string got = outcome(changed);
      // The magic and version make it no copy; the salt and the token check
      // make it another token's; anything else fails authentication.
      const std::string want = i < 5 ? "not a copy" : (i < 21 || (i >= 41 && i < 57)) ? "other token" : "tampered";
      EXPECT_EQ(got, want) << "byte " << i << " bit " << int(bit);
    }
  }
}

TEST(CopyFile, CutShortOrLengthenedIsRefused) {
  const std::string file = sealed();
  // Every proper prefix, down to the empty string, must be refused, whatever the reason given.
  for (size_t n = 0; n < file.size(); ++n) EXPECT_NE(outcome(file.substr(0, n)), "opened") << n;
  // One extra trailing byte passes the header checks and is caught by authentication.
  EXPECT_EQ(outcome(file + "x"), "tampered");
}

TEST(CopyFile, AnotherTokenOrAnotherScopeIsRefused) {
  const std::string file = sealed();
  EXPECT_EQ(outcome(file, kScope, "a-new-login"), "other token");
  // An empty token is refused as another token, not opened.
  EXPECT_EQ(outcome(file, kScope, ""), "other token");
  // The same file under another name: a swapped copy.
  EXPECT_EQ(outcome(file, {"https://other.example:443", "prj_1", "development"}), "tampered");
  EXPECT_EQ(outcome(file, {kScope.origin, "prj_2", "development"}), "tampered");
  EXPECT_EQ(outcome(file, {kScope.origin, "prj_1", "production"}), "tampered");
  // Lengths are bound too: moving a character from one part to the next.
  EXPECT_EQ(outcome(file, {kScope.origin, "prj_1d", "evelopment"}), "tampered");
}

TEST(CopyFile, ChangedFetchTimeIsRefused) {
  std::string file = sealed();
  // The time sits in the authenticated part, so the change reads as tampering rather than as
  // another token.
  file[40] = static_cast<char>(file[40] + 1);  // the time's last byte: one second later
  EXPECT_EQ(outcome(file), "tampered");
}

TEST(CopyFile, TellsWhichTokenSealedIt) {
  const std::string file = sealed();
  EXPECT_TRUE(cache::sealedWith(kToken, file));
  // Only the header's token check is compared, so no scope is needed; text too short to hold that
  // check is never sealed with any token.
  EXPECT_FALSE(cache::sealedWith("another", file));
  EXPECT_FALSE(cache::sealedWith(kToken, "ORVC"));
  EXPECT_FALSE(cache::sealedWith(kToken, ""));
}

TEST(CopyFile, NamesAreHashesThatKeepThePartsApart) {
  auto a = cache::fileName(kScope);
  ASSERT_TRUE(a) << a.error().text();
  // A name is 64 lowercase hex digits, the same each time for one scope.
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(cache::fileName(kScope).value(), *a);
  // Splitting the same characters differently, changing case, or changing only the port each gives
  // another name, so part boundaries enter the hash.
  EXPECT_NE(cache::fileName({kScope.origin, "prj_1d", "evelopment"}).value(), *a);
  EXPECT_NE(cache::fileName({kScope.origin, "prj_1", "Development"}).value(), *a);
  EXPECT_NE(cache::fileName({"https://api.orv.dev:8443", "prj_1", "development"}).value(), *a);
}

}  // namespace
