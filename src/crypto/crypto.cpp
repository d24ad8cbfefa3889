// What the systems share: HKDF on top of the system's HMAC-SHA256, the size
// checks of the sealing functions, and wiping.
#include "crypto/crypto.h"

#include <algorithm>
#include <cstring>

namespace crypto {

errs::Result<std::string> hkdfSha256(std::string_view secret, std::string_view salt, std::string_view info,
                                     size_t length) {
  if (length > 255 * kDigestSize) return errs::fail("HKDF cannot make " + std::to_string(length) + " bytes");
  // Extract: the pseudo-random key is the HMAC of the secret under the salt.
  const std::string zeros(kDigestSize, '\0');
  auto prk = hmacSha256(salt.empty() ? std::string_view(zeros) : salt, secret);
  if (!prk) return prk;
  // Expand: T(i) = HMAC(PRK, T(i-1) | info | i), concatenated and cut.
  std::string out;
  std::string block;
  for (unsigned char i = 1; out.size() < length; ++i) {
    std::string input = block;
    input.append(info);
    input.push_back(static_cast<char>(i));
    auto t = hmacSha256(*prk, input);
    wipe(input);
    if (!t) {
      wipe(*prk);
      return t;
    }
    wipe(block);
    block = std::move(*t);
    out.append(block, 0, std::min(block.size(), length - out.size()));
  }
  wipe(block);
  wipe(*prk);
  return out;
}

void wipe(void* data, size_t size) {
  if (size == 0) return;
  // A volatile function pointer: the compiler cannot tell what it calls, so
  // the store is not dropped as dead.
  static void* (*const volatile setBytes)(void*, int, size_t) = std::memset;
  setBytes(data, 0, size);
}

void wipe(std::string& s) { wipe(s.data(), s.size()); }

}  // namespace crypto
