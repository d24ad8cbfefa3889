// The few cryptographic primitives orv needs, from the system's library
// (Nettle, loaded at first use, on POSIX systems; CNG on Windows): random
// bytes, SHA-256, HMAC-SHA256 with HKDF on top of it, and AES-256-GCM. Keys,
// nonces and results are byte strings. No cipher or hash is written here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "errs/error.h"

namespace crypto {

inline constexpr size_t kKeySize = 32;     // AES-256
inline constexpr size_t kNonceSize = 12;   // GCM's 96-bit IV
inline constexpr size_t kTagSize = 16;     // GCM's full tag
inline constexpr size_t kDigestSize = 32;  // SHA-256

// n bytes from the system's secure random generator.
errs::Result<std::string> randomBytes(size_t n);

// The SHA-256 digest of data (32 bytes).
errs::Result<std::string> sha256(std::string_view data);

// HMAC-SHA256 of data under key (32 bytes).
errs::Result<std::string> hmacSha256(std::string_view key, std::string_view data);

// HKDF with SHA-256: extract with salt (an empty salt counts as 32 zero
// bytes), then expand with info to length bytes (at most 255 * 32).
errs::Result<std::string> hkdfSha256(std::string_view secret, std::string_view salt, std::string_view info,
                                     size_t length);

// AES-256-GCM: the ciphertext of plain followed by the 16-byte tag over it and
// aad. key is 32 bytes, nonce 12; a nonce must never be used twice with a key.
errs::Result<std::string> sealAesGcm(std::string_view key, std::string_view nonce, std::string_view aad,
                                     std::string_view plain);
// The reverse: the plain text, or a failure when sealed (ciphertext and tag)
// was not made by sealAesGcm with this key, nonce and aad.
errs::Result<std::string> openAesGcm(std::string_view key, std::string_view nonce, std::string_view aad,
                                     std::string_view sealed);

// The failure of openAesGcm for a text that does not authenticate.
inline constexpr const char* kNotAuthentic = "the data does not authenticate";

// Overwrites the bytes of s (or of size bytes at data) with zeros where the
// compiler cannot drop it.
void wipe(std::string& s);
void wipe(void* data, size_t size);

}  // namespace crypto
