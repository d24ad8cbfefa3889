// Small text helpers shared by the client and the stand-in service: UTF-8
// decoding, replacement of control characters in text shown to a person,
// ASCII case folding, prefixes, hex digits, percent coding and header values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace text {

inline constexpr char32_t kReplacement = 0xFFFD;

// ---- UTF-8 ---------------------------------------------------------------------
// Decodes the well-formed sequence at s[i] into cp and returns its length; 0
// when the bytes there are not well-formed UTF-8 (overlong forms, surrogates
// and code points above U+10FFFF included) or i is at the end.
size_t decode(std::string_view s, size_t i, char32_t& cp);
// Length of the well-formed sequence at the start of s, or 0.
size_t sequenceLength(std::string_view s);
// The code point at s[i], advancing i past it; a byte that starts no
// well-formed sequence reads as U+FFFD and advances i by one.
char32_t next(std::string_view s, size_t& i);
bool isValidUtf8(std::string_view s);
void appendUtf8(std::string& out, char32_t cp);

// ---- text for the terminal -------------------------------------------------------
// The C0 controls other than the tab, DEL and the C1 controls.
bool isControl(char32_t cp);
// Text from outside (the service, a project file) made safe to print: every
// control character and every byte of invalid UTF-8 becomes U+FFFD, so it can
// neither drive the terminal nor forge extra lines.
std::string printable(std::string_view s);

// ---- ASCII letters and prefixes -------------------------------------------------
char lowerAscii(char c);
std::string lowerAscii(std::string_view s);
// Equal when ASCII letters are compared without regard to case; other bytes
// must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool startsWith(std::string_view s, std::string_view prefix);
bool startsWithIgnoringCase(std::string_view s, std::string_view prefix);

// ---- hex and percent coding -------------------------------------------------------
// The value of one hex digit (either case), or -1.
int hexValue(char c);
// Decodes %XX escapes (either case); '+' becomes a space only when asked.
// Nothing for a '%' not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace);
// Escapes every byte but ASCII letters, digits and - . _ ~ as %XX (upper case).
std::string percentEncode(std::string_view s);

// ---- HTTP ----------------------------------------------------------------------------
// Whether a header value can go on the wire as it is: no control character but
// the tab (a line end would end the header and smuggle the rest in).
bool isValidHeaderValue(std::string_view v);

}  // namespace text
