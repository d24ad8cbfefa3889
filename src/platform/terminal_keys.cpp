// Key decoding for terminals that speak the common VT escape sequences.
#include <string>

#include "platform/terminal.h"
#include "text/text.h"

namespace platform {

namespace {

// Modifier prefix of an xterm-style parameter ("1;5A" is ctrl+up).
std::string modifierPrefix(int mod) {
  if (mod <= 1) return {};
  int bits = mod - 1;
  std::string out;
  if (bits & 4) out += "ctrl+";
  if (bits & 2) out += "alt+";
  if (bits & 1) out += "shift+";
  return out;
}

std::string finalKey(char final) {
  switch (final) {
    case 'A': return "up";
    case 'B': return "down";
    case 'C': return "right";
    case 'D': return "left";
    case 'H': return "home";
    case 'F': return "end";
    case 'P': return "f1";
    case 'Q': return "f2";
    case 'R': return "f3";
    case 'S': return "f4";
    default: return {};
  }
}

std::string tildeKey(int code) {
  switch (code) {
    case 1:
    case 7: return "home";
    case 2: return "insert";
    case 3: return "delete";
    case 4:
    case 8: return "end";
    case 5: return "pgup";
    case 6: return "pgdown";
    default: return {};
  }
}

// Parses "ESC [ params final" starting at bytes[0] == ESC.
DecodedKey decodeCsi(std::string_view bytes, bool final) {
  size_t k = 2;
  std::string params;
  while (k < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[k]);
    if (c >= 0x40 && c <= 0x7E) break;
    if (c < 0x20 || c > 0x3F) return {"unknown", k};  // not a CSI after all
    params += static_cast<char>(c);
    ++k;
  }
  if (k >= bytes.size()) {
    if (!final) return {{}, 0};
    return {"unknown", bytes.size()};
  }
  char fin = bytes[k];
  size_t used = k + 1;

  // params: "n" or "n;mod".
  int first = 0, mod = 1;
  bool sawSemicolon = false, bad = false;
  int* field = &first;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      *field = *field * 10 + (c - '0');
      if (*field > 1000) bad = true;
    } else if (c == ';' && !sawSemicolon) {
      sawSemicolon = true;
      mod = 0;
      field = &mod;
    } else {
      bad = true;
    }
  }
  if (bad) return {"unknown", used};
  std::string name;
  if (fin == '~') {
    name = tildeKey(first);
  } else if (fin == 'Z') {
    name = "shift+tab";
  } else {
    name = finalKey(fin);
  }
  if (name.empty()) return {"unknown", used};
  return {modifierPrefix(mod) + name, used};
}

}  // namespace

DecodedKey decodeKey(std::string_view bytes, bool final) {
  if (bytes.empty()) return {{}, 0};
  unsigned char b0 = static_cast<unsigned char>(bytes[0]);

  if (b0 == 0x1b) {
    if (bytes.size() == 1) return final ? DecodedKey{"esc", 1} : DecodedKey{{}, 0};
    char b1 = bytes[1];
    if (b1 == '[') return decodeCsi(bytes, final);
    if (b1 == 'O') {  // SS3: one final byte
      if (bytes.size() < 3) return final ? DecodedKey{"unknown", bytes.size()} : DecodedKey{{}, 0};
      std::string name = finalKey(bytes[2]);
      return {name.empty() ? "unknown" : name, 3};
    }
    if (b1 == 0x1b) return {"esc", 1};
    // ESC before a key: that key with alt held.
    DecodedKey rest = decodeKey(bytes.substr(1), final);
    if (rest.used == 0) return rest;
    return {"alt+" + rest.name, rest.used + 1};
  }

  switch (b0) {
    case '\r':
    case '\n': return {"enter", 1};
    case '\t': return {"tab", 1};
    case 0x7f:
    case 0x08: return {"backspace", 1};
    case 0x00: return {"ctrl+@", 1};
    default: break;
  }
  if (b0 < 0x20) {
    if (b0 <= 26) return {std::string("ctrl+") + static_cast<char>('a' + b0 - 1), 1};
    return {"unknown", 1};
  }
  if (b0 < 0x80) return {std::string(1, static_cast<char>(b0)), 1};

  size_t len = text::leadLength(b0);
  if (len == 0) return {"unknown", 1};
  if (bytes.size() < len) return final ? DecodedKey{"unknown", bytes.size()} : DecodedKey{{}, 0};
  for (size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(bytes[k]) & 0xC0) != 0x80) return {"unknown", k};
  }
  return {std::string(bytes.substr(0, len)), len};
}

std::string consoleKeyBytes(unsigned virtualKey, char32_t typed) {
  switch (virtualKey) {
    case 0x21: return "\x1b[5~";  // page up
    case 0x22: return "\x1b[6~";  // page down
    case 0x23: return "\x1b[F";   // end
    case 0x24: return "\x1b[H";   // home
    case 0x25: return "\x1b[D";   // left
    case 0x26: return "\x1b[A";   // up
    case 0x27: return "\x1b[C";   // right
    case 0x28: return "\x1b[B";   // down
    case 0x2E: return "\x1b[3~";  // delete
    case 0x08: return "\x7f";     // backspace
    default: break;
  }
  std::string out;
  char32_t c = typed;
  if (c == 0 || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return out;
  text::appendUtf8(out, c);
  return out;
}

errs::Result<TerminalEvent> Terminal::readEvent() {
  // How long the rest of a key's sequence may take to arrive after its first
  // byte, before that byte counts as a key of its own (Esc).
  constexpr int kEscapeWaitMs = 40;
  for (;;) {
    if (takeRedraw()) return TerminalEvent{{}, true};
    if (!pending_.empty()) {
      DecodedKey k = decodeKey(pending_, false);
      if (k.used == 0) {
        // The start of a sequence: give the rest a moment to arrive.
        auto more = fill(kEscapeWaitMs);
        if (!more) return tl::unexpected(more.error());
        if (*more || redrawWaiting()) continue;
        k = decodeKey(pending_, true);
      }
      pending_.erase(0, k.used);
      return TerminalEvent{std::move(k.name), false};
    }
    auto got = fill(-1);
    if (!got) return tl::unexpected(got.error());
  }
}

}  // namespace platform
