// The primitives on Windows: the system's CNG (bcrypt.dll), which every
// Windows has; nothing is loaded by hand.
#include <windows.h>
// bcrypt.h needs windows.h before it.
#include <bcrypt.h>

#include <climits>
#include <memory>

#include "crypto/crypto.h"

namespace crypto {

namespace {

// The status BCryptDecrypt returns when the tag does not match; openAesGcm maps it to
// kNotAuthentic rather than to a generic decryption failure.
constexpr NTSTATUS kAuthTagMismatch = static_cast<NTSTATUS>(0xC000A002L);

// NTSTATUS failures have the high bit set and so are negative; zero and informational or warning
// codes count as success.
bool succeeded(NTSTATUS s) { return s >= 0; }

// Each deleter lets a unique_ptr release its CNG handle on every return path. Where a provider and
// a key are both locals, the key, declared later, is destroyed first.
struct AlgDeleter {
  void operator()(void* h) const { ::BCryptCloseAlgorithmProvider(h, 0); }
};
struct KeyDeleter {
  void operator()(void* h) const { ::BCryptDestroyKey(h); }
};
struct HashDeleter {
  void operator()(void* h) const { ::BCryptDestroyHash(h); }
};
using Alg = std::unique_ptr<void, AlgDeleter>;
using Key = std::unique_ptr<void, KeyDeleter>;
using Hash = std::unique_ptr<void, HashDeleter>;

errs::Result<Alg> openAlgorithm(const wchar_t* name, ULONG flags) {
  BCRYPT_ALG_HANDLE h = nullptr;
  if (!succeeded(::BCryptOpenAlgorithmProvider(&h, name, nullptr, flags))) {
    return errs::fail("the system's cryptography provider is not available");
  }
  return Alg(h);
}

// CNG takes a non-const PUCHAR for input and output buffers alike. This cast lets string_views be
// passed as input, and output is only ever the buffer of an owned std::string.
PUCHAR bytes(std::string_view s) { return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data())); }

// Every length is checked against this before it is cast to ULONG, so no static_cast<ULONG> in
// this file truncates.
constexpr size_t kMaxLength = ULONG_MAX / 2;

// SHA-256 of data, or its HMAC when key is given.
errs::Result<std::string> digest(const std::string_view* key, std::string_view data) {
  if (data.size() > kMaxLength || (key && key->size() > kMaxLength)) return errs::fail("too much data to hash");
  // The HMAC flag is set only when a key is given; otherwise the same path computes plain SHA-256.
  auto alg = openAlgorithm(BCRYPT_SHA256_ALGORITHM, key ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0);
  if (!alg) return tl::unexpected(alg.error());
  // A key of no bytes is still given as a (one-byte) buffer.
  static UCHAR none = 0;
  BCRYPT_HASH_HANDLE raw = nullptr;
  if (!succeeded(::BCryptCreateHash(alg->get(), &raw, nullptr, 0, key ? (key->empty() ? &none : bytes(*key)) : nullptr,
                                    key ? static_cast<ULONG>(key->size()) : 0, 0))) {
    return errs::fail("SHA-256 failed");
  }
  Hash hash(raw);
  std::string out(kDigestSize, '\0');
  // Empty data skips BCryptHashData, so sha256 of nothing goes straight to BCryptFinishHash. The
  // || short-circuits, so a failed update never reaches the finish.
  if ((!data.empty() && !succeeded(::BCryptHashData(hash.get(), bytes(data), static_cast<ULONG>(data.size()), 0))) ||
      !succeeded(::BCryptFinishHash(hash.get(), bytes(out), static_cast<ULONG>(out.size()), 0))) {
    return errs::fail("SHA-256 failed");
  }
  return out;
}

// An AES-256 key in GCM mode.
errs::Result<Key> gcmKey(const Alg& alg, std::string_view key) {
  BCRYPT_KEY_HANDLE raw = nullptr;
  if (!succeeded(
          ::BCryptGenerateSymmetricKey(alg.get(), &raw, nullptr, 0, bytes(key), static_cast<ULONG>(key.size()), 0))) {
    return errs::fail("AES-256-GCM key setup failed");
  }
  return Key(raw);
}

// The chaining mode is set on the provider before gcmKey generates a key from it. sizeof mode
// counts the bytes of the wide string, terminator included.
errs::Result<Alg> gcmAlgorithm() {
  auto alg = openAlgorithm(BCRYPT_AES_ALGORITHM, 0);
  if (!alg) return alg;
  static const wchar_t mode[] = BCRYPT_CHAIN_MODE_GCM;
  if (!succeeded(::BCryptSetProperty(alg->get(), BCRYPT_CHAINING_MODE,
                                     reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(mode)), sizeof mode, 0))) {
    return errs::fail("AES-256-GCM is not available");
  }
  return alg;
}

// openAesGcm passes the sealed length, tag included, as textSize.
errs::Status checkSizes(std::string_view key, std::string_view nonce, std::string_view aad, size_t textSize) {
  if (key.size() != kKeySize) return errs::fail("AES-256-GCM needs a 32-byte key");
  if (nonce.size() != kNonceSize) return errs::fail("AES-256-GCM needs a 12-byte nonce");
  if (aad.size() > kMaxLength || textSize > kMaxLength) return errs::fail("too much data to seal");
  return {};
}

// The returned struct points into nonce, aad and tag, so those buffers must outlive the
// BCryptEncrypt or BCryptDecrypt call that uses it.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO modeInfo(std::string_view nonce, std::string_view aad, PUCHAR tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = bytes(nonce);
  info.cbNonce = static_cast<ULONG>(nonce.size());
  info.pbAuthData = aad.empty() ? nullptr : bytes(aad);
  info.cbAuthData = static_cast<ULONG>(aad.size());
  info.pbTag = tag;
  info.cbTag = static_cast<ULONG>(kTagSize);
  return info;
}

}  // namespace

// Zero bytes gives an empty string without calling the generator. A null algorithm handle with the
// system-preferred flag uses the system's default generator.
errs::Result<std::string> randomBytes(size_t n) {
  if (n > kMaxLength) return errs::fail("too many random bytes asked for");
  std::string out(n, '\0');
  if (n > 0 &&
      !succeeded(::BCryptGenRandom(nullptr, bytes(out), static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return errs::fail("the random generator failed");
  }
  return out;
}

errs::Result<std::string> sha256(std::string_view data) { return digest(nullptr, data); }

errs::Result<std::string> hmacSha256(std::string_view key, std::string_view data) { return digest(&key, data); }

errs::Result<std::string> sealAesGcm(std::string_view key, std::string_view nonce, std::string_view aad,
                                     std::string_view plain) {
  if (auto st = checkSizes(key, nonce, aad, plain.size()); !st) return tl::unexpected(st.error());
  auto alg = gcmAlgorithm();
  if (!alg) return tl::unexpected(alg.error());
  auto k = gcmKey(*alg, key);
  if (!k) return tl::unexpected(k.error());
  // The result is ciphertext then tag. For a 5-byte plain text, bytes 0 to 4 hold ciphertext and
  // the tag starts at offset 5, where modeInfo points CNG to write it.
  std::string out(plain.size() + kTagSize, '\0');
  auto info = modeInfo(nonce, aad, bytes(out) + plain.size());
  ULONG written = 0;
  // An empty plain text passes null buffers, so the call produces only the tag.
  if (!succeeded(::BCryptEncrypt(k->get(), plain.empty() ? nullptr : bytes(plain), static_cast<ULONG>(plain.size()),
                                 &info, nullptr, 0, plain.empty() ? nullptr : bytes(out),
                                 static_cast<ULONG>(plain.size()), &written, 0)) ||
      written != plain.size()) {
    wipe(out);
    return errs::fail("AES-256-GCM encryption failed");
  }
  return out;
}

errs::Result<std::string> openAesGcm(std::string_view key, std::string_view nonce, std::string_view aad,
                                     std::string_view sealed) {
  // This is checked before checkSizes, so a sealed value shorter than a tag reports kNotAuthentic
  // even when the key or nonce size is wrong.
  if (sealed.size() < kTagSize) return errs::fail(kNotAuthentic);
  if (auto st = checkSizes(key, nonce, aad, sealed.size()); !st) return tl::unexpected(st.error());
  const std::string_view text = sealed.substr(0, sealed.size() - kTagSize);
  if (text.empty()) {
    // With no ciphertext some BCryptDecrypt implementations (Wine's among
    // them) report success without checking the tag. GCM is deterministic,
    // so the tag of nothing is checked by sealing nothing again and comparing
    // every byte.
    auto again = sealAesGcm(key, nonce, aad, {});
    if (!again) return tl::unexpected(again.error());
    unsigned char diff = 0;
    // Sealing nothing yields the tag alone, which here is all of sealed. Byte differences are ORed
    // together with no early exit.
    for (size_t i = 0; i < kTagSize; ++i) diff |= static_cast<unsigned char>((*again)[i] ^ sealed[i]);
    if (diff != 0) return errs::fail(kNotAuthentic);
    return std::string();
  }
  auto alg = gcmAlgorithm();
  if (!alg) return tl::unexpected(alg.error());
  auto k = gcmKey(*alg, key);
  if (!k) return tl::unexpected(k.error());
  // The tag is copied into its own buffer because modeInfo takes a writable pointer.
  std::string tag(sealed.substr(text.size()));
  std::string out(text.size(), '\0');
  auto info = modeInfo(nonce, aad, bytes(tag));
  ULONG written = 0;
  const NTSTATUS s =
      ::BCryptDecrypt(k->get(), text.empty() ? nullptr : bytes(text), static_cast<ULONG>(text.size()), &info, nullptr,
                      0, text.empty() ? nullptr : bytes(out), static_cast<ULONG>(text.size()), &written, 0);
  if (!succeeded(s) || written != text.size()) {
    wipe(out);
    // A tag mismatch, or success with a short output, reports kNotAuthentic; any other failing
    // status reports a generic decryption error.
    return errs::fail(s == kAuthTagMismatch || succeeded(s) ? kNotAuthentic : "AES-256-GCM decryption failed");
  }
  return out;
}

}  // namespace crypto
