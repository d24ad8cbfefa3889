// The primitives on POSIX systems: Nettle (libnettle), loaded with dlopen at
// the first use, so that commands which never touch the cache load no
// cryptographic library and orv itself links none. Nettle is small and has
// no start-up work of its own: loading it and opening a copy costs well under
// a millisecond, where a general-purpose library spends several on its
// loading and its first algorithm lookup. Only C functions and C types cross
// into the loaded library; the context structures come from its headers,
// whose layout the library's version 8 keeps. Random bytes come from the
// kernel (getentropy), as the library has no generator of its own.
#include <nettle/gcm.h>
#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <nettle/sha2.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "crypto/crypto.h"
#include "platform/library.h"

namespace crypto {

namespace {

// The entry points of libnettle that orv calls, resolved by name. The header
// names are macros for these ("sha256_init" is "nettle_sha256_init").
struct NettleApi {
  decltype(&nettle_sha256_init) shaInit;
  decltype(&nettle_sha256_update) shaUpdate;
  decltype(&nettle_sha256_digest) shaDigest;
  decltype(&nettle_hmac_sha256_set_key) hmac_set_key;
  decltype(&nettle_hmac_sha256_update) hmac_update;
  decltype(&nettle_hmac_sha256_digest) hmac_digest;
  decltype(&nettle_gcm_aes256_set_key) gcm_set_key;
  decltype(&nettle_gcm_aes256_set_iv) gcm_set_iv;
  decltype(&nettle_gcm_aes256_update) gcm_update;
  decltype(&nettle_gcm_aes256_encrypt) gcm_encrypt;
  decltype(&nettle_gcm_aes256_decrypt) gcm_decrypt;
  decltype(&nettle_gcm_aes256_digest) gcm_digest;
  decltype(&nettle_memeql_sec) tagsEqual;
};

const NettleApi* lib = nullptr;

// Loads the library once per process; later calls give the first outcome.
errs::Status load() {
  static std::once_flag once;
  static errs::Status outcome;
  std::call_once(once, [] {
    auto library = platform::Library::open("libnettle.so.8");
    if (!library) {
      outcome = tl::unexpected(library.error());
      return;
    }
    static NettleApi api{};
    const bool ok = library->function("nettle_sha256_init", api.shaInit) &&
                    library->function("nettle_sha256_update", api.shaUpdate) &&
                    library->function("nettle_sha256_digest", api.shaDigest) &&
                    library->function("nettle_hmac_sha256_set_key", api.hmac_set_key) &&
                    library->function("nettle_hmac_sha256_update", api.hmac_update) &&
                    library->function("nettle_hmac_sha256_digest", api.hmac_digest) &&
                    library->function("nettle_gcm_aes256_set_key", api.gcm_set_key) &&
                    library->function("nettle_gcm_aes256_set_iv", api.gcm_set_iv) &&
                    library->function("nettle_gcm_aes256_update", api.gcm_update) &&
                    library->function("nettle_gcm_aes256_encrypt", api.gcm_encrypt) &&
                    library->function("nettle_gcm_aes256_decrypt", api.gcm_decrypt) &&
                    library->function("nettle_gcm_aes256_digest", api.gcm_digest) &&
                    library->function("nettle_memeql_sec", api.tagsEqual);
    if (!ok) {
      outcome = errs::fail(library->lacksFunction());
      return;
    }
    lib = &api;
  });
  return outcome;
}

const uint8_t* bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }
uint8_t* bytes(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

// A context holding key material, wiped when it goes out of scope.
template <class Ctx>
struct Wiped {
  Ctx ctx{};
  Wiped() = default;
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() { wipe(&ctx, sizeof ctx); }
};

errs::Status checkSizes(std::string_view key, std::string_view nonce) {
  if (key.size() != kKeySize) return errs::fail("AES-256-GCM needs a 32-byte key");
  if (nonce.size() != kNonceSize) return errs::fail("AES-256-GCM needs a 12-byte nonce");
  return {};
}

// A GCM context keyed, with its nonce and the authenticated data taken in.
void startGcm(gcm_aes256_ctx& ctx, std::string_view key, std::string_view nonce, std::string_view aad) {
  lib->gcm_set_key(&ctx, bytes(key));
  lib->gcm_set_iv(&ctx, nonce.size(), bytes(nonce));
  if (!aad.empty()) lib->gcm_update(&ctx, aad.size(), bytes(aad));
}

}  // namespace

errs::Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  // getentropy gives at most 256 bytes a call and blocks only until the
  // kernel's generator is first seeded.
  for (size_t done = 0; done < n;) {
    const size_t chunk = std::min<size_t>(256, n - done);
    if (getentropy(out.data() + done, chunk) != 0) {
      wipe(out);
      return errs::fail(std::string("the random generator failed: ") + std::strerror(errno));
    }
    done += chunk;
  }
  return out;
}

errs::Result<std::string> sha256(std::string_view data) {
  if (auto st = load(); !st) return tl::unexpected(st.error());
  sha256_ctx ctx{};
  lib->shaInit(&ctx);
  if (!data.empty()) lib->shaUpdate(&ctx, data.size(), bytes(data));
  std::string out(kDigestSize, '\0');
  lib->shaDigest(&ctx, out.size(), bytes(out));
  return out;
}

errs::Result<std::string> hmacSha256(std::string_view key, std::string_view data) {
  if (auto st = load(); !st) return tl::unexpected(st.error());
  Wiped<hmac_sha256_ctx> h;
  lib->hmac_set_key(&h.ctx, key.size(), bytes(key));
  if (!data.empty()) lib->hmac_update(&h.ctx, data.size(), bytes(data));
  std::string out(kDigestSize, '\0');
  lib->hmac_digest(&h.ctx, out.size(), bytes(out));
  return out;
}

errs::Result<std::string> sealAesGcm(std::string_view key, std::string_view nonce, std::string_view aad,
                                     std::string_view plain) {
  if (auto st = load(); !st) return tl::unexpected(st.error());
  if (auto st = checkSizes(key, nonce); !st) return tl::unexpected(st.error());
  Wiped<gcm_aes256_ctx> g;
  startGcm(g.ctx, key, nonce, aad);
  std::string out(plain.size() + kTagSize, '\0');
  if (!plain.empty()) lib->gcm_encrypt(&g.ctx, plain.size(), bytes(out), bytes(plain));
  lib->gcm_digest(&g.ctx, kTagSize, bytes(out) + plain.size());
  return out;
}

errs::Result<std::string> openAesGcm(std::string_view key, std::string_view nonce, std::string_view aad,
                                     std::string_view sealed) {
  if (auto st = load(); !st) return tl::unexpected(st.error());
  if (sealed.size() < kTagSize) return errs::fail(kNotAuthentic);
  if (auto st = checkSizes(key, nonce); !st) return tl::unexpected(st.error());
  const std::string_view text = sealed.substr(0, sealed.size() - kTagSize);
  Wiped<gcm_aes256_ctx> g;
  startGcm(g.ctx, key, nonce, aad);
  std::string out(text.size(), '\0');
  if (!text.empty()) lib->gcm_decrypt(&g.ctx, text.size(), bytes(out), bytes(text));
  std::string tag(kTagSize, '\0');
  lib->gcm_digest(&g.ctx, kTagSize, bytes(tag));
  // The tags are compared in constant time; a mismatch gives nothing of the text.
  if (!lib->tagsEqual(tag.data(), sealed.data() + text.size(), kTagSize)) {
    wipe(out);
    return errs::fail(kNotAuthentic);
  }
  return out;
}

}  // namespace crypto
