// The primitives on POSIX systems: OpenSSL's libcrypto, loaded with dlopen at
// the first use, so that commands which never touch the cache load no
// cryptographic library and orv itself links none. Only C functions and C
// types cross into the loaded library. The system's OpenSSL configuration
// file is not read: nothing in it may change how the cache is sealed.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <mutex>

#include "crypto/crypto.h"
#include "platform/library.h"

namespace crypto {

namespace {

// The entry points of libcrypto that orv calls, resolved by name.
struct CryptoApi {
  int (*init_crypto)(uint64_t, const void*);
  int (*rand_bytes)(unsigned char*, int);
  const EVP_MD* (*sha256)();
  int (*digest)(const void*, size_t, unsigned char*, unsigned int*, const EVP_MD*, ENGINE*);
  unsigned char* (*hmac)(const EVP_MD*, const void*, int, const unsigned char*, size_t, unsigned char*, unsigned int*);
  const EVP_CIPHER* (*aes_256_gcm)();
  EVP_CIPHER_CTX* (*ctx_new)();
  void (*ctx_free)(EVP_CIPHER_CTX*);
  int (*ctx_ctrl)(EVP_CIPHER_CTX*, int, int, void*);
  int (*encrypt_init)(EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char*, const unsigned char*);
  int (*encrypt_update)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);
  int (*encrypt_final)(EVP_CIPHER_CTX*, unsigned char*, int*);
  int (*decrypt_init)(EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char*, const unsigned char*);
  int (*decrypt_update)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);
  int (*decrypt_final)(EVP_CIPHER_CTX*, unsigned char*, int*);
};

const CryptoApi* lib = nullptr;

// Loads the library once per process; later calls give the first outcome.
errs::Status load() {
  static std::once_flag once;
  static errs::Status outcome;
  std::call_once(once, [] {
    auto library = platform::Library::open("libcrypto.so.3");
    if (!library) {
      outcome = tl::unexpected(library.error());
      return;
    }
    static CryptoApi api{};
    const bool ok = library->function("OPENSSL_init_crypto", api.init_crypto) &&
                    library->function("RAND_bytes", api.rand_bytes) &&
                    library->function("EVP_sha256", api.sha256) &&
                    library->function("EVP_Digest", api.digest) &&
                    library->function("HMAC", api.hmac) &&
                    library->function("EVP_aes_256_gcm", api.aes_256_gcm) &&
                    library->function("EVP_CIPHER_CTX_new", api.ctx_new) &&
                    library->function("EVP_CIPHER_CTX_free", api.ctx_free) &&
                    library->function("EVP_CIPHER_CTX_ctrl", api.ctx_ctrl) &&
                    library->function("EVP_EncryptInit_ex", api.encrypt_init) &&
                    library->function("EVP_EncryptUpdate", api.encrypt_update) &&
                    library->function("EVP_EncryptFinal_ex", api.encrypt_final) &&
                    library->function("EVP_DecryptInit_ex", api.decrypt_init) &&
                    library->function("EVP_DecryptUpdate", api.decrypt_update) &&
                    library->function("EVP_DecryptFinal_ex", api.decrypt_final);
    if (!ok) {
      outcome = errs::fail(library->lacksFunction());
      return;
    }
    if (api.init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) {
      outcome = errs::fail("libcrypto could not be initialised");
      return;
    }
    lib = &api;
  });
  return outcome;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { lib->ctx_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

// The library counts in int; the cache's texts are far smaller.
constexpr size_t kMaxLength = INT_MAX - 64;

errs::Status checkSizes(std::string_view key, std::string_view nonce, std::string_view aad, size_t textSize) {
  if (key.size() != kKeySize) return errs::fail("AES-256-GCM needs a 32-byte key");
  if (nonce.size() != kNonceSize) return errs::fail("AES-256-GCM needs a 12-byte nonce");
  if (aad.size() > kMaxLength || textSize > kMaxLength) return errs::fail("too much data to seal");
  return {};
}

}  // namespace

errs::Result<std::string> randomBytes(size_t n) {
  if (auto st = load(); !st) return tl::unexpected(st.error());
  if (n > kMaxLength) return errs::fail("too many random bytes asked for");
  std::string out(n, '\0');
  if (n > 0 && lib->rand_bytes(bytes(out), static_cast<int>(n)) != 1) {
    return errs::fail("the random generator failed");
  }
  return out;
}

errs::Result<std::string> sha256(std::string_view data) {
  if (auto st = load(); !st) return tl::unexpected(st.error());
  std::string out(kDigestSize, '\0');
  unsigned int len = 0;
  if (lib->digest(data.data(), data.size(), bytes(out), &len, lib->sha256(), nullptr) != 1 || len != kDigestSize) {
    return errs::fail("SHA-256 failed");
  }
  return out;
}

errs::Result<std::string> hmacSha256(std::string_view key, std::string_view data) {
  if (auto st = load(); !st) return tl::unexpected(st.error());
  if (key.size() > kMaxLength) return errs::fail("HMAC key too long");
  std::string out(kDigestSize, '\0');
  unsigned int len = 0;
  // A null key pointer is refused by the library even for length 0.
  static const unsigned char empty = 0;
  const void* k = key.empty() ? static_cast<const void*>(&empty) : key.data();
  if (!lib->hmac(lib->sha256(), k, static_cast<int>(key.size()), bytes(data), data.size(), bytes(out), &len) ||
      len != kDigestSize) {
    return errs::fail("HMAC-SHA256 failed");
  }
  return out;
}

errs::Result<std::string> sealAesGcm(std::string_view key, std::string_view nonce, std::string_view aad,
                                     std::string_view plain) {
  if (auto st = load(); !st) return tl::unexpected(st.error());
  if (auto st = checkSizes(key, nonce, aad, plain.size()); !st) return tl::unexpected(st.error());
  CipherCtx ctx(lib->ctx_new());
  if (!ctx) return errs::fail("out of memory");
  std::string out(plain.size() + kTagSize, '\0');
  int len = 0;
  int total = 0;
  const bool ok =
      lib->encrypt_init(ctx.get(), lib->aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      lib->ctx_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
      lib->encrypt_init(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
      (aad.empty() || lib->encrypt_update(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) == 1) &&
      (plain.empty() ||
       lib->encrypt_update(ctx.get(), bytes(out), &total, bytes(plain), static_cast<int>(plain.size())) == 1) &&
      lib->encrypt_final(ctx.get(), bytes(out) + total, &len) == 1 &&
      static_cast<size_t>(total + len) == plain.size() &&
      lib->ctx_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), bytes(out) + plain.size()) == 1;
  if (!ok) {
    wipe(out);
    return errs::fail("AES-256-GCM encryption failed");
  }
  return out;
}

errs::Result<std::string> openAesGcm(std::string_view key, std::string_view nonce, std::string_view aad,
                                     std::string_view sealed) {
  if (auto st = load(); !st) return tl::unexpected(st.error());
  if (sealed.size() < kTagSize) return errs::fail(kNotAuthentic);
  if (auto st = checkSizes(key, nonce, aad, sealed.size()); !st) return tl::unexpected(st.error());
  const std::string_view text = sealed.substr(0, sealed.size() - kTagSize);
  std::string tag(sealed.substr(text.size()));
  CipherCtx ctx(lib->ctx_new());
  if (!ctx) return errs::fail("out of memory");
  std::string out(text.size(), '\0');
  int len = 0;
  int total = 0;
  const bool ready =
      lib->decrypt_init(ctx.get(), lib->aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      lib->ctx_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
      lib->decrypt_init(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
      (aad.empty() || lib->decrypt_update(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) == 1) &&
      (text.empty() ||
       lib->decrypt_update(ctx.get(), bytes(out), &total, bytes(text), static_cast<int>(text.size())) == 1) &&
      lib->ctx_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), bytes(tag)) == 1;
  if (!ready) {
    wipe(out);
    return errs::fail("AES-256-GCM decryption failed");
  }
  // The tag is checked here; a mismatch gives nothing of the text.
  if (lib->decrypt_final(ctx.get(), bytes(out) + total, &len) != 1 || static_cast<size_t>(total + len) != text.size()) {
    wipe(out);
    return errs::fail(kNotAuthentic);
  }
  return out;
}

}  // namespace crypto
