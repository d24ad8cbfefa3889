#include "net/address.h"

#include "text/text.h"

namespace net {

namespace {

int defaultPort(const std::string& scheme) { return scheme == "https" ? 443 : 80; }

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// A byte that parsers disagree about wherever it stands: white space and
// control characters (trimmed, encoded or refused, depending on the parser)
// and the backslash (a slash to a browser, a plain character to libcurl).
bool ambiguous(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '\\') return true;
  }
  return false;
}

std::string withoutFragment(std::string_view s) { return std::string(s.substr(0, s.find('#'))); }

// host[:port], as it stands between "//" and the path.
bool parseAuthority(std::string_view authority, const std::string& scheme, Address& a) {
  std::string_view host = authority;
  std::string_view port;
  bool hasPort = false;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos || close < 2) return false;
    host = authority.substr(0, close + 1);
    for (char c : host.substr(1, host.size() - 2)) {
      if (text::hexValue(c) < 0 && c != ':' && c != '.') return false;
    }
    const std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return false;
      port = tail.substr(1);
      hasPort = true;
    }
  } else {
    const size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      hasPort = true;
    }
    if (host.empty()) return false;
    // No user information, no percent-escapes, nothing beyond ASCII: a name
    // that every parser reads as the same host.
    for (char c : host) {
      if (!isNameChar(c)) return false;
    }
  }
  a.port = defaultPort(scheme);
  if (hasPort && !port.empty()) {
    if (port.size() > 5) return false;
    int n = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) return false;
    a.port = n;
  }
  a.host = text::lowerAscii(host);
  return true;
}

}  // namespace

std::optional<Address> parseAddress(std::string_view url) {
  if (ambiguous(url)) return std::nullopt;
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  Address a;
  a.scheme = text::lowerAscii(url.substr(0, sep));
  if (a.scheme != "http" && a.scheme != "https") return std::nullopt;
  const std::string_view rest = url.substr(sep + 3);
  const size_t end = rest.find_first_of("/?#");
  if (!parseAuthority(rest.substr(0, end), a.scheme, a)) return std::nullopt;
  std::string target = end == std::string_view::npos ? std::string() : withoutFragment(rest.substr(end));
  if (target.empty() || target[0] != '/') target.insert(target.begin(), '/');
  a.target = std::move(target);
  return a;
}

std::string formatAddress(const Address& a) {
  std::string out = a.scheme + "://" + a.host;
  if (a.port != defaultPort(a.scheme)) {
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict for
    // `":" + std::to_string(...)`.
    out += ':';
    out += std::to_string(a.port);
  }
  return out + a.target;
}

std::string originOf(const Address& a) {
  std::string out = a.scheme + "://" + a.host;
  out += ':';
  out += std::to_string(a.port);
  return out;
}

std::optional<std::string> originOf(std::string_view url) {
  auto a = parseAddress(url);
  if (!a) return std::nullopt;
  return originOf(*a);
}

bool sameOrigin(const Address& a, const Address& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

std::optional<Address> resolveLocation(const Address& from, std::string_view location) {
  // Surrounding blanks are the header's, not the address's.
  while (!location.empty() && (location.front() == ' ' || location.front() == '\t')) location.remove_prefix(1);
  while (!location.empty() && (location.back() == ' ' || location.back() == '\t')) location.remove_suffix(1);
  if (location.empty() || ambiguous(location)) return std::nullopt;
  const size_t sep = location.find("://");
  if (sep != std::string_view::npos && sep < location.find_first_of("/?#")) return parseAddress(location);
  if (location.substr(0, 2) == "//") return parseAddress(from.scheme + ":" + std::string(location));
  Address to = from;
  if (location[0] == '/') {
    to.target = withoutFragment(location);
  } else if (location[0] == '?') {
    to.target = from.target.substr(0, from.target.find('?')) + withoutFragment(location);
  } else if (location[0] == '#') {
    to.target = from.target;
  } else {
    // "name:..." is an address of another scheme, not a relative path.
    const size_t colon = location.find(':');
    if (colon != std::string_view::npos && colon < location.find_first_of("/?#")) return std::nullopt;
    const std::string path = from.target.substr(0, from.target.find('?'));
    to.target = path.substr(0, path.rfind('/') + 1) + withoutFragment(location);
  }
  return to;
}

errs::Status checkBaseAddress(const std::string& url, bool allowInsecure) {
  // Nothing to send a request to (once trailing slashes are trimmed): the
  // same failure a request would give.
  if (url.find_first_not_of('/') == std::string::npos) return errs::fail("cannot connect to Orv API at ");
  if (!allowInsecure && text::startsWithIgnoringCase(url, "http://")) {
    return errs::fail("insecure base URL rejected (use --allow-insecure to override): " + text::printable(url));
  }
  // parseAddress drops a fragment and keeps a query; a base address has neither.
  const bool wellFormed = parseAddress(url) && url.find_first_of("?#") == std::string::npos;
  if (!wellFormed) {
    return errs::fail("invalid API address " + text::printable(url) +
                      ": it must be https:// and a host (http:// with --allow-insecure), with no query or fragment");
  }
  return {};
}

}  // namespace net
