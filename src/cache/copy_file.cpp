/*
 * Seals secrets into one cache file and opens them again. The file is a header (magic, version,
 * random salt and nonce, fetch time, token check) then AES-GCM text whose tag also covers the
 * header and scope, so a file moved to another origin, project or env fails to open. HKDF-SHA256
 * derives key and check from token and salt; fileName names each scope's file.
 */
#include "cache/copy_file.h"

#include "crypto/crypto.h"

namespace cache {

namespace {

constexpr std::string_view kMagic = "ORVC";
constexpr size_t kSaltSize = 16;
constexpr size_t kCheckSize = 16;
constexpr size_t kSaltAt = kMagic.size() + 1;
constexpr size_t kNonceAt = kSaltAt + kSaltSize;
constexpr size_t kTimeAt = kNonceAt + crypto::kNonceSize;
constexpr size_t kCheckAt = kTimeAt + 8;
constexpr size_t kHeaderSize = kCheckAt + kCheckSize;
constexpr std::string_view kKeyInfo = "orv cache v1: key and token check";

void putU32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// Reads exactly eight bytes, big-endian; the caller must pass at least eight.
uint64_t getU64(std::string_view s) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(s[i]);
  return v;
}

// Reads a length and that many bytes from the front of s.
bool takeField(std::string_view& s, std::string& out) {
  // For 00 00 00 02 'h' 'i' 'x' it gives "hi" and leaves "x"; fewer than four bytes, or a length
  // past the end, fails.
  if (s.size() < 4) return false;
  uint32_t n = 0;
  for (size_t i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(s[i]);
  s.remove_prefix(4);
  if (n > s.size()) return false;
  out.assign(s.substr(0, n));
  s.remove_prefix(n);
  return true;
}

void putField(std::string& out, std::string_view field) {
  putU32(out, static_cast<uint32_t>(field.size()));
  out.append(field);
}

// The header followed by the scope: what the tag covers besides the text.
std::string associatedData(std::string_view header, const Scope& scope) {
  // Each scope part carries its length, so origin "ab" with project "c" differs from "a" with
  // "bc".
  std::string aad(header);
  putField(aad, scope.origin);
  putField(aad, scope.project);
  putField(aad, scope.env);
  return aad;
}

// The AES key (32 bytes) and the token check (16) for a salt.
errs::Result<std::string> deriveKeys(std::string_view token, std::string_view salt) {
  return crypto::hkdfSha256(token, salt, kKeyInfo, crypto::kKeySize + kCheckSize);
}

// Constant-time comparison of two equally long byte strings.
bool sameBytes(std::string_view a, std::string_view b) {
  // Every byte is compared whatever the first difference; only differing lengths end it early.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

errs::Error unreadable(Unreadable why, std::string message) {
  return errs::Error::withPayload(std::move(message), why);
}

bool isHeader(std::string_view file) {
  return file.size() >= kHeaderSize + crypto::kTagSize && file.substr(0, kMagic.size()) == kMagic &&
         static_cast<uint8_t>(file[kMagic.size()]) == kFormatVersion;
}

}  // namespace

errs::Result<std::string> sealCopy(const Scope& scope, std::string_view token, const Copy& copy) {
  std::string plain;
  // The exact plain size: four bytes of count, then per secret two four-byte lengths and the
  // bytes; one secret "A" = "xy" makes 4 + 8 + 1 + 2 = 15.
  size_t size = 4;
  for (const auto& [name, value] : copy.secrets) size += 8 + name.size() + value.size();
  if (size > kMaxFileSize - kHeaderSize - crypto::kTagSize) return errs::fail("the secrets are too large to cache");
  plain.reserve(size);
  putU32(plain, static_cast<uint32_t>(copy.secrets.size()));
  for (const auto& [name, value] : copy.secrets) {
    putField(plain, name);
    putField(plain, value);
  }

  auto salt = crypto::randomBytes(kSaltSize);
  if (!salt) return salt;
  auto nonce = crypto::randomBytes(crypto::kNonceSize);
  if (!nonce) return nonce;
  auto keys = deriveKeys(token, *salt);
  if (!keys) return keys;

  std::string file(kMagic);
  file.push_back(static_cast<char>(kFormatVersion));
  file += *salt;
  file += *nonce;
  const auto when = static_cast<uint64_t>(copy.fetchedAt);
  for (int shift = 56; shift >= 0; shift -= 8) file.push_back(static_cast<char>((when >> shift) & 0xff));
  // The last kCheckSize derived bytes end the header as the token check; the first kKeySize are
  // the AES key and are never stored.
  file.append(*keys, crypto::kKeySize, kCheckSize);

  // At this point file is exactly the header, so the tag covers header and scope.
  auto sealed = crypto::sealAesGcm(std::string_view(*keys).substr(0, crypto::kKeySize), *nonce,
                                   associatedData(file, scope), plain);
  // Both are wiped before the result is checked, so a failed seal leaves no key or secret behind
  // either.
  crypto::wipe(plain);
  crypto::wipe(*keys);
  if (!sealed) return sealed;
  file += *sealed;
  return file;
}

bool sealedWith(std::string_view token, std::string_view file) {
  if (!isHeader(file)) return false;
  auto keys = deriveKeys(token, file.substr(kSaltAt, kSaltSize));
  if (!keys) return false;
  const bool same = sameBytes(std::string_view(*keys).substr(crypto::kKeySize), file.substr(kCheckAt, kCheckSize));
  crypto::wipe(*keys);
  return same;
}

errs::Result<Copy> openCopy(const Scope& scope, std::string_view token, std::string_view file) {
  if (!isHeader(file)) return tl::unexpected(unreadable(Unreadable::NotACopy, "not a cached copy"));
  auto keys = deriveKeys(token, file.substr(kSaltAt, kSaltSize));
  if (!keys) return tl::unexpected(keys.error());
  // A wrong token is reported as OtherToken here, before decryption, so it is not mistaken for
  // tampering.
  if (!sameBytes(std::string_view(*keys).substr(crypto::kKeySize), file.substr(kCheckAt, kCheckSize))) {
    crypto::wipe(*keys);
    return tl::unexpected(unreadable(Unreadable::OtherToken, "fetched with another token"));
  }
  auto plain =
      crypto::openAesGcm(std::string_view(*keys).substr(0, crypto::kKeySize), file.substr(kNonceAt, crypto::kNonceSize),
                         associatedData(file.substr(0, kHeaderSize), scope), file.substr(kHeaderSize));
  crypto::wipe(*keys);
  if (!plain) {
    // Only an authentication failure means Tampered; other crypto failures pass through unchanged.
    if (plain.error().text() == crypto::kNotAuthentic) {
      return tl::unexpected(unreadable(Unreadable::Tampered, "changed or moved since it was written"));
    }
    return tl::unexpected(plain.error());
  }

  Copy copy;
  const uint64_t when = getU64(file.substr(kTimeAt, 8));
  // A time beyond the int64 range would not fit fetchedAt, so the file is refused as no copy.
  if (when > static_cast<uint64_t>(INT64_MAX)) {
    crypto::wipe(*plain);
    return tl::unexpected(unreadable(Unreadable::NotACopy, "not a cached copy"));
  }
  copy.fetchedAt = static_cast<int64_t>(when);
  // Authentic text was written by sealCopy; it is still read with care.
  std::string_view rest = *plain;
  bool ok = rest.size() >= 4;
  uint32_t count = 0;
  if (ok) {
    for (size_t i = 0; i < 4; ++i) count = (count << 8) | static_cast<unsigned char>(rest[i]);
    rest.remove_prefix(4);
  }
  for (uint32_t i = 0; ok && i < count; ++i) {
    std::string name, value;
    // A repeated name fails emplace and so the whole file, as do missing or overlong fields.
    ok = takeField(rest, name) && takeField(rest, value) &&
         copy.secrets.emplace(std::move(name), std::move(value)).second;
  }
  crypto::wipe(*plain);
  // Bytes left over after the counted secrets also make the file no copy.
  if (!ok || !rest.empty()) return tl::unexpected(unreadable(Unreadable::NotACopy, "not a cached copy"));
  return copy;
}

// The scope is length-prefixed as in the associated data and hashed; each digest byte becomes two
// lowercase hex digits, 0xa7 giving "a7".
errs::Result<std::string> fileName(const Scope& scope) {
  std::string parts;
  putField(parts, scope.origin);
  putField(parts, scope.project);
  putField(parts, scope.env);
  auto digest = crypto::sha256(parts);
  if (!digest) return digest;
  static const char digits[] = "0123456789abcdef";
  std::string name;
  for (unsigned char c : *digest) {
    name.push_back(digits[c >> 4]);
    name.push_back(digits[c & 15]);
  }
  return name;
}

}  // namespace cache
