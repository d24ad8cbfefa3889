/*
 * Builds and parses Windows command lines. Words are quoted for the C runtime's rules and split
 * back by the same rules. Batch files and URLs get cmd.exe lines whose every % is made inert. A
 * program's name is resolved through the working directory, PATH and PATHEXT, and a name the
 * working directory would supply is refused.
 */
#include "platform/command_line.h"

#include <optional>

#include "text/text.h"

namespace platform::win {

namespace {

// Keeps the interpreter from expanding a variable: each % becomes a % followed
// by a substring expression that expands to nothing, so "%PATH%" stays as typed.
void appendInert(std::string& out, char c) {
  if (c == '%') {
    out += "%%cd:~,%";
  } else {
    out += c;
  }
}

// Characters that the interpreter would read as syntax outside quotes.
constexpr std::string_view kBatchSpecial = " \t&()[]{}^=;!'+,`~%|<>\"";

errs::Status appendBatchArgument(std::string& out, std::string_view arg) {
  // An empty argument is quoted too, so it still counts as a word.
  bool quote = arg.empty() || arg.find_first_of(kBatchSpecial) != std::string_view::npos;
  if (quote) out += '"';
  // Length of the run of backslashes just written, so the run can be repeated before a quote or
  // the closing quote.
  size_t backslashes = 0;
  for (char c : arg) {
    // Part of the word may already be in out; the caller drops out on this failure.
    if (c == '\r' || c == '\n' || c == '\0') {
      return errs::fail("a batch file cannot be given an argument holding a line break or NUL");
    }
    if (c == '\\') {
      ++backslashes;
      out += c;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled for the C runtime of whatever
      // the batch file passes the word on to; the quote itself is doubled,
      // which keeps the interpreter inside the quoted part.
      out.append(backslashes, '\\');
      // Example: a"b inside quotes becomes "a""b".
      out += "\"\"";
    } else {
      appendInert(out, c);
    }
    backslashes = 0;
  }
  if (quote) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return {};
}

// Only a dot after the last separator counts: "prog.exe" has an extension, "v1.2\prog" has none.
bool hasExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  size_t sep = name.find_last_of(":\\/");
  return sep == std::string_view::npos || sep < dot;
}

// A drive-relative word such as "C:x" also counts, so it is never joined to the working directory.
bool isAbsoluteOrRooted(std::string_view p) {
  if (!p.empty() && (p[0] == '\\' || p[0] == '/')) return true;
  return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'));
}

// Stricter than isAbsoluteOrRooted: "C:bin", "\bin" and "bin" are not absolute here.
bool isAbsoluteDir(std::string_view p) {
  if (p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/')) return true;  // \\server\share
  return p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/') &&
         ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'));
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // An empty dir yields the name alone; no second separator is added after one already there.
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  out += name;
  return out;
}

// Example: "EXE;;.Bat" gives ".exe", ".bat". Empty pieces are skipped, and when none remain the
// four defaults are used.
std::vector<std::string> extensions(std::string_view pathext) {
  std::vector<std::string> out;
  size_t i = 0;
  // The <= lets the piece after the last ';' be read; i then moves past the end.
  while (i <= pathext.size()) {
    size_t j = pathext.find(';', i);
    if (j == std::string_view::npos) j = pathext.size();
    std::string ext(pathext.substr(i, j - i));
    if (!ext.empty()) {
      if (ext[0] != '.') ext.insert(ext.begin(), '.');
      for (char& c : ext) c = text::lowerAscii(c);
      out.push_back(std::move(ext));
    }
    i = j + 1;
  }
  if (out.empty()) out = {".com", ".exe", ".bat", ".cmd"};
  return out;
}

// PATH entries in order; quotes around (parts of) an entry are removed, so
// that a quoted entry may hold a ';'.
std::vector<std::string> pathEntries(std::string_view path) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char c : path) {
    if (c == '"') {
      // Quotes are dropped, not kept: a;"b;c";d gives a, b;c and d. Empty entries are kept for the
      // caller to skip.
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  // Always at least one entry; an empty PATH gives one empty entry.
  out.push_back(std::move(cur));
  return out;
}

}  // namespace

std::string quoteArgument(std::string_view word) {
  // A word with no blank or quote passes unchanged, backslashes included.
  if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(word);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each pending backslash is doubled and one more escapes the quote: a\"b becomes a\\\"b.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled so they do not escape the closing quote.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string joinCommandLine(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += quoteArgument(words[i]);
  }
  return out;
}

// The first word follows the program-name rule: no backslash escapes, just up to the next quote,
// or blank when unquoted.
std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  // The program's name.
  std::string first;
  if (i < line.size() && line[i] == '"') {
    ++i;
    while (i < line.size() && line[i] != '"') first += line[i++];
    // An unclosed quote takes the rest of the line as the name.
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') first += line[i++];
  }
  // Pushed even for an empty line, so the result always has at least one word.
  words.push_back(std::move(first));
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string word;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        // Backslashes before a quote are halved; an odd count also makes that quote literal, so
        // \\\" gives \".
        word.append(backslashes / 2, '\\');
        if (backslashes % 2) {
          word += '"';
          ++i;
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          word += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        // Backslashes not followed by a quote are kept as written.
        word.append(backslashes, '\\');
        // After the backslashes the next character may be a blank that ends an unquoted word; the
        // loop then exits without taking it.
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) word += line[i++];
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

bool isBatchFile(std::string_view path) { return text::endsWithIgnoringCase(path, ".bat") || text::endsWithIgnoringCase(path, ".cmd"); }

errs::Result<std::string> batchCommandLine(std::string_view cmdExe, std::string_view script,
                                           const std::vector<std::string>& args) {
  // The script name goes between quotes with no escaping, so a quote, CR, LF or NUL in it is
  // refused.
  if (script.find_first_of("\"\r\n") != std::string_view::npos || script.find('\0') != std::string_view::npos) {
    return errs::fail("a batch file's name cannot hold a quote or a line break");
  }
  // /d: no AutoRun commands; /e:ON /v:OFF: the documented defaults, whatever
  // the registry says (delayed expansion would read '!'); /s /c "...": the
  // interpreter drops the first and the last quote and runs the rest.
  std::string out = quoteArgument(cmdExe) + " /e:ON /v:OFF /d /s /c \"\"";
  for (char c : script) appendInert(out, c);
  out += '"';
  for (const auto& arg : args) {
    out += ' ';
    if (auto st = appendBatchArgument(out, arg); !st) return tl::unexpected(st.error());
  }
  // Closes the outer pair opened after /c; /s removes it and its partner, leaving the quoted
  // script and its arguments.
  out += '"';
  return out;
}

std::string browserCommandLine(std::string_view cmdExe, std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The empty title comes first: start takes the first quoted word as the
  // window's title.
  std::string out = quoteArgument(cmdExe) + " /c start \"\" \"";
  for (char ch : url) {
    auto c = static_cast<unsigned char>(ch);
    // A quote or control byte is written as a percent escape whose % is made inert, so a quote
    // reaches the browser as %22.
    if (c < 0x20 || c == 0x7f || c == '"') {
      out += "%%cd:~,%";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      appendInert(out, ch);
    }
  }
  out += '"';
  return out;
}

errs::Result<std::string> findProgramIn(const std::string& word, const ProgramSearch& search) {
  if (word.empty()) return errs::fail("the program's name is empty");
  const std::vector<std::string> exts = extensions(search.pathext);
  // A name with an extension is tried as it is first; then each PATHEXT extension is appended, so
  // "tool" tries "tool.com", "tool.exe" and so on.
  auto tryName = [&](const std::string& base) -> std::optional<std::string> {
    if (hasExtension(base) && search.isFile(base)) return base;
    for (const auto& ext : exts) {
      std::string candidate = base + ext;
      if (search.isFile(candidate)) return candidate;
    }
    return std::nullopt;
  };

  // A word holding a separator or colon is looked for only at that spot, never along PATH.
  if (word.find_first_of("/\\:") != std::string::npos) {
    std::string full = isAbsoluteOrRooted(word) ? word : join(search.cwd, word);
    if (auto found = tryName(full)) return *found;
    return errs::fail("no such file");
  }

  std::optional<std::string> inCwd;
  // The working-directory match is never returned; it only detects a PATH result it would conflict
  // with.
  if (!search.noDefaultCurrentDirectory) inCwd = tryName(join(search.cwd, word));
  const std::string refused =
      "found in the current directory, which is not searched; name it with a path (.\\" + word + ")";

  for (const auto& dir : pathEntries(search.path)) {
    if (dir.empty()) continue;
    auto found = tryName(join(dir, word));
    if (!found) continue;
    // A relative entry is the working directory searched implicitly.
    if (!isAbsoluteDir(dir)) return errs::fail(refused);
    // A PATH match that is another file than the working-directory match is refused, since the two
    // names lead to different programs.
    if (inCwd && !search.sameFile(*inCwd, *found)) return errs::fail(refused);
    return *found;
  }
  // Found only in the working directory: refused as well.
  if (inCwd) return errs::fail(refused);
  return errs::fail("not found in PATH");
}

}  // namespace platform::win
