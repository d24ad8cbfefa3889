#include "cmd/secrets/dotenv.h"

#include <unordered_map>
#include <utility>

#include "platform/files.h"
#include "text/text.h"

namespace cmd::secrets {

namespace {

bool isSecretLine(std::string_view line) {
  line = text::trimSpace(line);
  return !line.empty() && line[0] != '#';
}

}  // namespace

size_t countSecretLines(std::string_view text) {
  size_t count = 0;
  for (;;) {
    const size_t lf = text.find('\n');
    if (isSecretLine(text.substr(0, lf))) ++count;
    if (lf == std::string_view::npos) return count;
    text.remove_prefix(lf + 1);
  }
}

void SecretLineCounter::add(std::string_view piece) {
  for (;;) {
    const size_t lf = piece.find('\n');
    if (lf == std::string_view::npos) {
      partial_.append(piece);
      return;
    }
    partial_.append(piece.substr(0, lf));
    if (isSecretLine(partial_)) ++count_;
    partial_.clear();
    piece.remove_prefix(lf + 1);
  }
}

size_t SecretLineCounter::finish() {
  if (isSecretLine(partial_)) ++count_;
  partial_.clear();
  return count_;
}

std::vector<api::SecretRef> Dotenv::refs() const {
  std::vector<api::SecretRef> out;
  out.reserve(pairs.size());
  for (const auto& p : pairs) out.push_back({p.name, p.value});
  return out;
}

api::Secrets Dotenv::toSecrets() const {
  api::Secrets out;
  for (const auto& p : pairs) out.emplace(p.name, p.value);
  return out;
}

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

errs::Error lineFailure(size_t lineNo, const std::string& what) {
  return errs::Error("line " + std::to_string(lineNo) + " " + what);
}

// Text in another Unicode encoding, known by its byte-order mark (PowerShell
// 5 writes UTF-16 with one), is refused as a whole rather than read as bytes.
errs::Status checkEncodingMark(std::string_view text) {
  const std::pair<std::string_view, const char*> marks[] = {
      {std::string_view("\xFF\xFE\0\0", 4), "UTF-32LE"},
      {std::string_view("\0\0\xFE\xFF", 4), "UTF-32BE"},
      {"\xFF\xFE", "UTF-16LE"},
      {"\xFE\xFF", "UTF-16BE"},
  };
  for (const auto& [mark, encoding] : marks) {
    if (text::startsWith(text, mark)) {
      return errs::fail(std::string("the file is encoded as ") + encoding + "; save it as UTF-8");
    }
  }
  return {};
}

// The text split at its line feeds; a line feed at the very end starts no
// further line.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    lines.push_back(text.substr(0, lf));
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

// "export NAME" names NAME, as in a file written to be sourced by a shell.
std::string_view withoutExport(std::string_view name) {
  constexpr std::string_view kExport = "export";
  if (!text::startsWith(name, kExport)) return name;
  const std::string_view rest = name.substr(kExport.size());
  const std::string_view trimmed = text::trimStart(rest);
  // "export" must be followed by white space and then by a name.
  if (trimmed.size() == rest.size() || trimmed.empty()) return name;
  return trimmed;
}

enum class LineKind { Pair, Blank, NoEquals };

// One trimmed line: a name, "=", a value, each trimmed; one pair of matching
// quotes around the value is removed.
LineKind readLine(std::string_view line, DotenvPair& out) {
  line = text::trimSpace(line);  // takes a carriage return before the line feed too
  if (line.empty() || line[0] == '#') return LineKind::Blank;
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return LineKind::NoEquals;
  std::string_view value = text::trimSpace(line.substr(eq + 1));
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
    value = value.substr(1, value.size() - 2);
  }
  out.name = std::string(withoutExport(text::trimSpace(line.substr(0, eq))));
  out.value = std::string(value);
  return LineKind::Pair;
}

bool holdsNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

errs::Result<Dotenv> parseDotenvText(std::string_view text) {
  if (auto st = checkEncodingMark(text); !st) return tl::unexpected(st.error());
  const std::vector<std::string_view> lines = splitLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].size() > kMaxDotenvLine) {
      return errs::fail(lineFailure(i + 1, "is too long (over " + std::to_string(kMaxDotenvLine) + " bytes)"));
    }
  }
  Dotenv out;
  std::unordered_map<std::string, size_t> placeOf;  // name -> index in pairs
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t lineNo = i + 1;
    std::string_view line = lines[i];
    // Editors on Windows start a UTF-8 file with a byte-order mark: it counts
    // among the first line's bytes but is no part of its first name.
    if (lineNo == 1 && text::startsWith(line, kUtf8Mark)) line.remove_prefix(kUtf8Mark.size());
    if (!text::isValidUtf8(line)) return errs::fail(lineFailure(lineNo, "is not valid UTF-8"));
    DotenvPair pair;
    switch (readLine(line, pair)) {
      case LineKind::Blank: continue;
      case LineKind::NoEquals: out.linesWithoutEquals.push_back(lineNo); continue;
      case LineKind::Pair: break;
    }
    if (holdsNul(pair.name) || holdsNul(pair.value)) return errs::fail(lineFailure(lineNo, "holds a NUL byte"));
    auto [at, added] = placeOf.try_emplace(pair.name, out.pairs.size());
    if (added) {
      out.pairs.push_back(std::move(pair));
    } else {
      out.pairs[at->second].value = std::move(pair.value);  // a later line wins, at the first place
    }
  }
  return out;
}

errs::Result<Dotenv> parseDotenv(const std::string& path, const std::string& shownAs) {
  auto text = platform::readRegularFile(path, kMaxDotenvFile, shownAs);
  if (!text) return tl::unexpected(text.error());
  return parseDotenvText(*text);
}

}  // namespace cmd::secrets
