// Small text helpers shared by the client and the stand-in service: UTF-8
// decoding, Unicode white space and trimming, replacement of control
// characters in text shown to a person, ASCII case folding, prefixes and
// suffixes, hex digits, percent coding and header values. Each helper exists
// once, here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace text {

inline constexpr char32_t kReplacement = 0xFFFD;

// ---- UTF-8 ---------------------------------------------------------------------
// The length of the sequence that the lead byte b0 announces (1 for ASCII), or
// 0 for a byte that starts no sequence. Says nothing of the bytes that follow.
size_t leadLength(unsigned char b0);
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

// ---- white space -------------------------------------------------------------------
// The Unicode white-space characters: U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool isWhiteSpace(char32_t cp);
// s without the Unicode white space (in UTF-8) at its start, its end, or both.
// Bytes that are not part of such a character, invalid UTF-8 included, are
// never removed.
std::string_view trimStart(std::string_view s);
std::string_view trimEnd(std::string_view s);
std::string_view trimSpace(std::string_view s);

// ---- text for the terminal -------------------------------------------------------
// The C0 controls other than the tab, DEL and the C1 controls.
bool isControl(char32_t cp);
// Characters that change how the text around them is shown without being
// controls: the bidirectional embeddings, overrides and isolates (U+202A..U+202E,
// U+2066..U+2069), which can show a name reversed, and the line and paragraph
// separators U+2028 and U+2029.
bool isLayoutChanging(char32_t cp);
// Text from outside (the service, a project file) made safe to print: every
// control character, every layout-changing character and every byte of
// invalid UTF-8 becomes U+FFFD, so it can neither drive the terminal, forge
// extra lines nor show itself in another order.
std::string printable(std::string_view s);

// ---- ASCII letters and prefixes -------------------------------------------------
char lowerAscii(char c);
std::string lowerAscii(std::string_view s);
// Equal when ASCII letters are compared without regard to case; other bytes
// must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool startsWith(std::string_view s, std::string_view prefix);
bool startsWithIgnoringCase(std::string_view s, std::string_view prefix);
bool endsWithIgnoringCase(std::string_view s, std::string_view suffix);
// Whether a member name matches a field name regardless of letter case, as
// JSON readers that fold case do: ASCII letters compare without case, and
// the Kelvin sign (U+212A) matches k and the long s (U+017F) matches s, the
// two non-ASCII characters whose simple case folding is an ASCII letter.
bool equalsFoldingCase(std::string_view name, std::string_view field);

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
// s without the spaces and tabs around it (HTTP's optional white space).
std::string_view trimBlanks(std::string_view s);

}  // namespace text
