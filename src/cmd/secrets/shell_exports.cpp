/*
 * Turns a set of secrets into a script that a POSIX shell, fish or PowerShell evaluates to set
 * each secret as an environment variable. shellExports first checks every entry (name shape, no
 * NUL byte, and valid UTF-8 for fish and PowerShell) while summing a size estimate, so either the
 * whole text is produced or none of it is. Only then does it append one line per secret through
 * the quoting function for the chosen syntax. appendPowerShell relies on that earlier UTF-8 check
 * when it decodes each value.
 */
#include "cmd/secrets/shell_exports.h"

#include <cstdio>

#include "cli/words.h"
#include "text/text.h"

namespace cmd::secrets {

namespace {

void appendPosix(std::string& out, const std::string& name, std::string_view value) {
  out += "export ";
  out += name;
  out += "='";
  // Inside single quotes every byte stands for itself except the quote,
  // which closes the quoting, is given escaped, and opens it again.
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'\n";
}

// Inside fish single quotes a backslash escapes a quote or another backslash, so each gets a
// backslash before it: the value a'b\c gives set -gx NAME 'a\'b\\c'.
void appendFish(std::string& out, const std::string& name, std::string_view value) {
  out += "set -gx ";
  out += name;
  out += " '";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += "'\n";
}

// Printable ASCII runs go in single quotes and every other character becomes a [char] term joined
// by +; for the value a, line feed, b the line is $env:NAME = 'a' + [char]0x000A + 'b'.
void appendPowerShell(std::string& out, const std::string& name, std::string_view value) {
  out += "$env:";
  out += name;
  out += " = ";
  // first stays true until some piece has been written, and decides whether a " + " is needed
  // before the next one.
  bool quoted = false;  // inside a '...' run
  bool first = true;
  auto separate = [&] {
    if (!first) out += " + ";
    first = false;
  };
  for (size_t i = 0; i < value.size();) {
    char32_t cp = 0;
    const size_t n = text::decode(value, i, cp);  // valid: checked before
    i += n;
    if (cp >= 0x20 && cp < 0x7f) {
      if (!quoted) {
        separate();
        out += '\'';
        quoted = true;
      }
      if (cp == '\'') out += '\'';
      out += static_cast<char>(cp);
      continue;
    }
    if (quoted) {
      out += '\'';
      quoted = false;
    }
    // Outside the basic plane: the two UTF-16 halves, as .NET strings hold it.
    char buf[32];
    if (cp > 0xFFFF) {
      // A code point above U+FFFF is split into a high and a low half: U+1F600 gives v = 0xF600,
      // so 0xD83D and 0xDE00.
      const char32_t v = cp - 0x10000;
      std::snprintf(buf, sizeof buf, "[char]0x%04X + [char]0x%04X", static_cast<unsigned>(0xD800 + (v >> 10)),
                    static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    } else {
      std::snprintf(buf, sizeof buf, "[char]0x%04X", static_cast<unsigned>(cp));
    }
    // A [char] first would make + an addition of numbers: a string leads.
    if (first) out += "''";
    first = false;
    out += " + ";
    out += buf;
  }
  if (quoted) out += '\'';
  // An empty value writes '' so the assignment still has a right-hand side.
  if (first) out += "''";
  out += '\n';
}

}  // namespace

// Accepts _9 or PATH; rejects 9A, an empty name, and any non-ASCII byte.
bool isShellIdentifier(std::string_view name) {
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name[0])) return false;
  for (char c : name.substr(1)) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

errs::Result<std::string> shellExports(const api::Secrets& secrets, ShellSyntax syntax) {
  size_t size = 0;
  for (const auto& [name, value] : secrets) {
    if (!isShellIdentifier(name)) {
      return errs::fail("secret name " + cli::words::quote(name) +
                        " is not a valid shell variable name; nothing was written");
    }
    // A failure here returns before anything has been appended, so nothing is written for any
    // secret.
    if (value.find('\0') != std::string::npos) {
      return errs::fail("secret " + name + " holds a NUL byte, which a shell variable cannot hold; nothing was written");
    }
    if (syntax != ShellSyntax::Posix && !text::isValidUtf8(value)) {
      return errs::fail("secret " + name + " is not valid UTF-8, which " +
                        (syntax == ShellSyntax::Fish ? "fish" : "PowerShell") +
                        " cannot hold unchanged; nothing was written");
    }
    // The 16 bytes roughly cover the fixed text of a line; escaping can make a line longer, in
    // which case the string simply grows past the reserve.
    size += name.size() + value.size() + 16;
  }
  std::string out;
  out.reserve(size);
  for (const auto& [name, value] : secrets) {
    switch (syntax) {
      case ShellSyntax::Posix: appendPosix(out, name, value); break;
      case ShellSyntax::Fish: appendFish(out, name, value); break;
      case ShellSyntax::PowerShell: appendPowerShell(out, name, value); break;
    }
  }
  return out;
}

}  // namespace cmd::secrets
