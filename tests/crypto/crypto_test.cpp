// Known answers from published vectors: the GCM test cases of McGrew and
// Viega's paper for AES-256 (also in NIST's GCM validation files),
// RFC 5869's HKDF cases, and FIPS 180-2's SHA-256 examples.
#include "crypto/crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Reads two hex digits per byte; an odd final digit is dropped, and a non-hex pair makes std::stoi
// throw.
std::string unhex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// Lowercase, high nibble first, two digits per byte.
std::string hex(std::string_view b) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Every field is hex; the expected sealed output is cipher followed by tag.
struct GcmCase {
  const char* name;
  const char* key;
  const char* nonce;
  const char* plain;
  const char* aad;
  const char* cipher;
  const char* tag;
};

// A 32-byte key written as 64 hex digits.
const std::string kFeKey = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
// 64 hex digits, the same 32-byte length as kFeKey.
const std::string kZeroKey(64, '0');

// c_str() points into the two globals above, which are defined earlier in this file and so are
// initialised first.
const GcmCase kGcmCases[] = {
    {"case13_empty", kZeroKey.c_str(), "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"case14_one_block", kZeroKey.c_str(), "000000000000000000000000", "00000000000000000000000000000000", "",
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"case15_four_blocks", kFeKey.c_str(), "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
     "ba637b391aafd255",
     "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
     "bcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"case16_with_aad", kFeKey.c_str(), "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
     "ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
     "bcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

class GcmVector : public testing::TestWithParam<GcmCase> {};

// sealAesGcm returns ciphertext with the tag appended, so its hex must equal cipher plus tag.
TEST_P(GcmVector, SealGivesThePublishedTextAndOpenReversesIt) {
  const GcmCase& c = GetParam();
  const std::string key = unhex(c.key), nonce = unhex(c.nonce), plain = unhex(c.plain), aad = unhex(c.aad);
  auto sealed = crypto::sealAesGcm(key, nonce, aad, plain);
  ASSERT_TRUE(sealed) << sealed.error().text();
  EXPECT_EQ(hex(*sealed), std::string(c.cipher) + c.tag);
  auto opened = crypto::openAesGcm(key, nonce, aad, *sealed);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(*opened, plain);
}

// Each variant changes one thing: the last key byte, the first nonce byte, extra AAD, the first or
// last sealed byte, or a truncation by one byte. All must fail with exactly kNotAuthentic. For the
// empty-plaintext case the sealed text is only the tag, so byte 0 is in the tag.
TEST_P(GcmVector, ChangedKeyNonceAadTextOrTagIsRefused) {
  const GcmCase& c = GetParam();
  const std::string key = unhex(c.key), nonce = unhex(c.nonce), aad = unhex(c.aad);
  const std::string sealed = unhex(std::string(c.cipher) + c.tag);
  // Flips the lowest bit of the byte at the given position.
  auto flipped = [](std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
  };
  struct Variant {
    std::string key, nonce, aad, sealed;
  };
  const Variant variants[] = {
      {flipped(key, 31), nonce, aad, sealed},
      {key, flipped(nonce, 0), aad, sealed},
      {key, nonce, aad + "x", sealed},
      {key, nonce, aad, flipped(sealed, 0)},
      {key, nonce, aad, flipped(sealed, sealed.size() - 1)},
      {key, nonce, aad, sealed.substr(0, sealed.size() - 1)},
  };
  for (const auto& v : variants) {
    auto opened = crypto::openAesGcm(v.key, v.nonce, v.aad, v.sealed);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text(), crypto::kNotAuthentic);
  }
}

INSTANTIATE_TEST_SUITE_P(McGrewViega, GcmVector, testing::ValuesIn(kGcmCases),
                         [](const testing::TestParamInfo<GcmCase>& i) { return std::string(i.param.name); });

// A 31-byte key, an 11-byte nonce and sealed inputs shorter than a tag must come back as errors.
TEST(Gcm, WrongSizesAreFailuresNotCrashes) {
  const std::string key(32, 'k'), nonce(12, 'n');
  EXPECT_FALSE(crypto::sealAesGcm(key.substr(1), nonce, "", "x"));
  EXPECT_FALSE(crypto::sealAesGcm(key, nonce.substr(1), "", "x"));
  EXPECT_FALSE(crypto::openAesGcm(key, nonce, "", "short"));
  EXPECT_FALSE(crypto::openAesGcm(key, nonce, "", ""));
}

struct HkdfCase {
  const char* name;
  std::string ikm, salt, info;
  size_t length;
  const char* okm;
};

class HkdfVector : public testing::TestWithParam<HkdfCase> {};

TEST_P(HkdfVector, GivesThePublishedOutput) {
  const HkdfCase& c = GetParam();
  auto okm = crypto::hkdfSha256(c.ikm, c.salt, c.info, c.length);
  ASSERT_TRUE(okm) << okm.error().text();
  EXPECT_EQ(hex(*okm), c.okm);
}

// Both ends are inclusive, so range(0x00, 0x0c) gives 13 bytes.
std::string range(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s.push_back(static_cast<char>(i));
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Rfc5869, HkdfVector,
    testing::Values(
        HkdfCase{"case1_basic", std::string(22, '\x0b'), range(0x00, 0x0c), range(0xf0, 0xf9), 42,
                 "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        HkdfCase{"case2_long_inputs", range(0x00, 0x4f), range(0x60, 0xaf), range(0xb0, 0xff), 82,
                 "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da32"
                 "75600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        HkdfCase{"case3_no_salt_no_info", std::string(22, '\x0b'), "", "", 42,
                 "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"}),
    [](const testing::TestParamInfo<HkdfCase>& i) { return std::string(i.param.name); });

// The limit is 255 SHA-256 blocks of 32 bytes, 8160 bytes in all; one byte more is refused.
TEST(Hkdf, RefusesMoreThan255Blocks) {
  EXPECT_TRUE(crypto::hkdfSha256("k", "s", "i", 255 * 32));
  EXPECT_FALSE(crypto::hkdfSha256("k", "s", "i", 255 * 32 + 1));
}

// sha256 returns the raw 32-byte digest, hex-encoded here for comparison.
TEST(Sha256, GivesThePublishedDigests) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& [input, digest] : cases) {
    auto got = crypto::sha256(input);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(hex(*got), digest) << input;
  }
}

// Two 32-byte draws must differ, and a zero length gives an empty string rather than an error.
TEST(Random, GivesTheLengthAskedAndDiffersBetweenCalls) {
  auto a = crypto::randomBytes(32), b = crypto::randomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(crypto::randomBytes(0).value(), "");
}

}  // namespace
