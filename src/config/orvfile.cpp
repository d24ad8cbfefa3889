#include "config/orvfile.h"

#include <array>
#include <cstdio>
#include <optional>
#include <sstream>

#include "platform/files.h"
#include "platform/platform.h"

// The TOML reader is used here only, header-only and without exceptions.
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

namespace config {

namespace {

constexpr const char* kFileName = ".orvfile";

struct FieldSpec {
  const char* key;
  std::string Orvfile::*field;
};
constexpr std::array<FieldSpec, 3> kFields = {{
    {"project", &Orvfile::Project},
    {"defaultEnv", &Orvfile::DefaultEnv},
    {"apiURL", &Orvfile::APIURL},
}};

// Letter case ignored with simple case folding. Besides ASCII, only the Kelvin
// sign (U+212A, folds to k) and the long s (U+017F, folds to s) fold onto ASCII
// letters; every other non-ASCII character can never equal an ASCII key.
bool equalFoldASCIIKey(std::string_view candidate, std::string_view key) {
  size_t i = 0;
  for (char want : key) {
    char w = static_cast<char>(std::tolower(static_cast<unsigned char>(want)));
    if (i >= candidate.size()) return false;
    unsigned char c = static_cast<unsigned char>(candidate[i]);
    if (c < 0x80) {
      if (std::tolower(c) != w) return false;
      ++i;
    } else if (candidate.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN
      if (w != 'k') return false;
      i += 3;
    } else if (candidate.substr(i, 2) == "\xC5\xBF") {  // LATIN SMALL LETTER LONG S
      if (w != 's') return false;
      i += 2;
    } else {
      return false;
    }
  }
  return i == candidate.size();
}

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

errs::Result<Orvfile> fill(const toml::table& top) {
  Orvfile out;
  for (const auto& spec : kFields) {
    const toml::node* exact = nullptr;
    const toml::node* folded = nullptr;
    for (const auto& [k, node] : top) {
      const std::string_view name = k.str();
      bool isExact = name == spec.key;
      if (!isExact && !equalFoldASCIIKey(name, spec.key)) continue;
      if (!node.is_string()) {
        return errs::fail("incompatible types: key \"" + std::string(name) + "\" holds a " +
                          typeName(node.type()) + ", not a string");
      }
      if (isExact) {
        exact = &node;
      } else if (!folded) {
        folded = &node;
      }
    }
    if (const toml::node* chosen = exact ? exact : folded) {
      out.*(spec.field) = *chosen->value<std::string>();
    }
  }
  return out;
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

errs::Result<Orvfile> decode(std::string_view document) {
  // The reader itself skips one leading byte-order mark.
  try {
    toml::parse_result parsed = toml::parse(document);
    if (!parsed) {
      const auto& err = parsed.error();
      std::ostringstream msg;
      msg << "toml: line " << err.source().begin.line << ", column " << err.source().begin.column << ": "
          << err.description();
      return errs::fail(msg.str());
    }
    return fill(parsed.table());
  } catch (const std::exception& e) {
    return errs::fail(std::string("toml: ") + e.what());
  }
}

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
      auto data = platform::readFile(candidate);
      auto decoded = data ? decode(*data) : errs::Result<Orvfile>(tl::unexpected(data.error()));
      if (!decoded) return errs::fail(errs::Error::wrap("failed to parse " + candidate + ": ", decoded.error()));
      return decoded;
    }
    std::string parent = platform::dirName(dir);
    if (parent == dir) return errs::fail("no .orvfile found. Run orv init");
    dir = parent;
  }
}

errs::Status Write(const std::string& cwd, const std::string& project, const std::string& defaultEnv,
                   const std::string& apiURL) {
  Orvfile f{project, defaultEnv, apiURL};
  return platform::writeFile(platform::joinPath(cwd, kFileName), encode(f), {0666, false});
}

}  // namespace config
