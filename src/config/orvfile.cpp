/*
 * Reads and writes the project file. Read walks up from a directory to the nearest .orvfile,
 * refuses one owned by another user or one the file layer declines to read, and decodes it; Write
 * encodes the three fields in a fixed form. decode passes the document through the guard twice,
 * once per private-use plane, parses both copies, and fill takes each known key from the first
 * table, checks that it is a string, and rebuilds its value from the two readings. kFields ties
 * each key to its Orvfile member, so fill and encode walk the same three fields in the same order.
 */
#include "config/orvfile.h"

#include <array>
#include <cstdio>
#include <optional>
#include <sstream>

#include "config/toml_guard.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "text/text.h"

// The TOML reader is used here only, header-only and without exceptions.
#define TOML_EXCEPTIONS 0
// No formatter is needed here, as encode builds its text by hand.
#define TOML_ENABLE_FORMATTERS 0
#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

namespace config {

namespace {

// Looked for in each directory from cwd upward, and written by Write into cwd only.
constexpr const char* kFileName = ".orvfile";

// A member pointer lets one loop read or write any of the fields by key.
struct FieldSpec {
  const char* key;
  std::string Orvfile::*field;
};
// Field keys are matched ignoring ASCII letter case. The keys hold neither k
// nor s, the only letters that a non-ASCII character (the Kelvin sign, the
// long s) folds to under simple case folding, so ASCII folding gives the same
// answer.
constexpr std::array<FieldSpec, 3> kFields = {{
    {"project", &Orvfile::Project},
    {"defaultEnv", &Orvfile::DefaultEnv},
    {"apiURL", &Orvfile::APIURL},
}};

// Names a node's type for the error that a field key holds something other than a string;
// node_type::none reads "nothing".
const char* typeName(toml::node_type t) {
  switch (t) {
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date: return "local date";
    case toml::node_type::time: return "local time";
    case toml::node_type::date_time: return "datetime";
    case toml::node_type::none: break;
  }
  return "nothing";
}

// Fills the record from the two parses of the guarded document (see
// toml_guard.h). Field keys are ASCII, so they read the same in both.
errs::Result<Orvfile> fill(const toml::table& first, const toml::table& second) {
  // For each field every key of the first table is scanned: an exact spelling wins over a case
  // variant, and among case variants only the first met in iteration order is kept, so with both
  // "Project" and "project" present "project" is used. Any matching key that is not a string fails
  // the whole decode, even when another spelling of it is a string.
  Orvfile out;
  for (const auto& spec : kFields) {
    std::string_view exact, folded;
    for (const auto& [k, node] : first) {
      const std::string_view name = k.str();
      bool isExact = name == spec.key;
      if (!isExact && !text::equalsIgnoringCase(name, spec.key)) continue;
      if (!node.is_string()) {
        return errs::fail("incompatible types: key \"" + std::string(name) + "\" holds a " +
                          typeName(node.type()) + ", not a string");
      }
      if (isExact) {
        exact = name;
      } else if (folded.empty()) {
        folded = name;
      }
    }
    std::string_view chosen = exact.empty() ? folded : exact;
    // A field with no matching key stays empty.
    if (chosen.empty()) continue;
    auto viaFifteen = first[chosen].value_exact<std::string>();
    auto viaSixteen = second[chosen].value_exact<std::string>();
    std::optional<std::string> value;
    // Both readings must be present and must agree in length for the value to be rebuilt;
    // otherwise the decode fails for that key.
    if (viaFifteen && viaSixteen) value = detail::restoreDecoded(*viaFifteen, *viaSixteen);
    if (!value) return errs::fail("toml: inconsistent reading of key \"" + std::string(chosen) + "\"");
    out.*(spec.field) = std::move(*value);
  }
  return out;
}

// Reports the parser's line and column, with the description's plane-15 characters moved back so
// the message shows the text as written.
std::string parseFailure(const toml::parse_error& err) {
  std::ostringstream msg;
  msg << "toml: line " << err.source().begin.line << ", column " << err.source().begin.column << ": ";
  // Characters the guard moved are moved back for the message.
  msg << detail::moveBack(err.description(), detail::GuardPlane::Fifteen);
  return msg.str();
}

void escapeInto(std::string& out, std::string_view value) {
  for (char ch : value) {
    auto b = static_cast<unsigned char>(ch);
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (b < 0x20 || b == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", b);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
}

}  // namespace

// Both moved copies must be valid UTF-8; one check covers both, since each fails on the same
// input.
errs::Result<Orvfile> decode(std::string_view document) {
  auto viaFifteen = detail::moveHazards(document, detail::GuardPlane::Fifteen);
  auto viaSixteen = detail::moveHazards(document, detail::GuardPlane::Sixteen);
  if (!viaFifteen || !viaSixteen) return errs::fail("toml: the document is not valid UTF-8");
  // The reader itself skips one leading byte-order mark.
  try {
    toml::parse_result first = toml::parse(*viaFifteen);
    if (!first) return errs::fail(parseFailure(first.error()));
    toml::parse_result second = toml::parse(*viaSixteen);
    if (!second) return errs::fail(parseFailure(second.error()));
    // fill needs both tables to tell a literal hazardous character from one written as an escape.
    return fill(first.table(), second.table());
  } catch (const std::exception& e) {
    // Any standard exception raised while parsing or filling becomes an ordinary failure, rather
    // than leaving decode by an exception.
    return errs::fail(std::string("toml: ") + e.what());
  }
}

// Always writes all three keys, empty ones included, one per line in kFields order: a project
// named a"b gives project = "a\"b".
std::string encode(const Orvfile& f) {
  std::string out;
  for (const auto& spec : kFields) {
    out += spec.key;
    out += " = \"";
    escapeInto(out, f.*(spec.field));
    out += "\"\n";
  }
  return out;
}

errs::Result<Orvfile> Read(const std::string& cwd) {
  std::string dir = cwd;
  for (;;) {
    std::string candidate = platform::joinPath(dir, kFileName);
    if (platform::exists(candidate)) {
      // One file planted in a shared directory above (a sticky /tmp) would
      // catch everyone working below it.
      if (auto owner = platform::foreignOwner(candidate)) {
        return errs::fail(errs::Error::withPayload("cannot use " + candidate + ": it belongs to " + *owner +
                                                       ", neither you nor root; remove it, or take it over with chown",
                                                   Refused{}));
      }
      // A read failure that is not a Refused falls through to the wrap below and is reported as a
      // failure to parse the candidate.
      auto data = platform::readRegularFile(candidate, kMaxFileSize);
      if (!data) {
        if (const auto* refused = data.error().as<platform::Refused>()) {
          return errs::fail(errs::Error::withPayload("cannot use " + candidate + ": " + refused->reason, Refused{}));
        }
      }
      auto decoded = data ? decode(*data) : errs::Result<Orvfile>(tl::unexpected(data.error()));
      if (!decoded) return errs::fail(errs::Error::wrap("failed to parse " + candidate + ": ", decoded.error()));
      return decoded;
    }
    std::string parent = platform::dirName(dir);
    // At the root dirName returns its own argument, which ends the search.
    if (parent == dir) return errs::fail("no .orvfile found. Run orv init");
    dir = parent;
  }
}

errs::Status Write(const std::string& cwd, const std::string& project, const std::string& defaultEnv,
                   const std::string& apiURL) {
  Orvfile f{project, defaultEnv, apiURL};
  // Writes into cwd itself, never into the directory where Read found a file.
  return platform::writeFile(platform::joinPath(cwd, kFileName), encode(f), {0666, false});
}

}  // namespace config
