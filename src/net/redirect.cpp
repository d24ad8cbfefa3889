#include "net/redirect.h"

#include "text/text.h"

namespace net::redirect {

namespace {

int defaultPort(const std::string& scheme) { return scheme == "https" ? 443 : 80; }

std::string withoutFragment(std::string_view s) { return std::string(s.substr(0, s.find('#'))); }

}  // namespace

std::optional<Address> parse(std::string_view url) {
  size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  Address a;
  a.scheme = text::lowerAscii(url.substr(0, colon));
  if (a.scheme != "http" && a.scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;  // no user information
  std::string_view hostPart = authority;
  a.port = defaultPort(a.scheme);
  size_t portColon = authority.rfind(':');
  size_t bracket = authority.rfind(']');
  if (portColon != std::string_view::npos && (bracket == std::string_view::npos || portColon > bracket)) {
    hostPart = authority.substr(0, portColon);
    std::string_view digits = authority.substr(portColon + 1);
    if (!digits.empty()) {
      if (digits.size() > 5) return std::nullopt;
      int port = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
      }
      if (port == 0 || port > 65535) return std::nullopt;
      a.port = port;
    }
  }
  if (hostPart.empty()) return std::nullopt;
  a.host = text::lowerAscii(hostPart);
  std::string target = end == std::string_view::npos ? std::string() : withoutFragment(rest.substr(end));
  if (target.empty() || target[0] != '/') target.insert(target.begin(), '/');
  a.target = std::move(target);
  return a;
}

std::string format(const Address& a) {
  std::string out = a.scheme + "://" + a.host;
  if (a.port != defaultPort(a.scheme)) {
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict for
    // `":" + std::to_string(...)` (the insert at the front of a temporary).
    out += ':';
    out += std::to_string(a.port);
  }
  return out + a.target;
}

std::optional<Address> follow(const Address& from, std::string_view location) {
  while (!location.empty() && (location.front() == ' ' || location.front() == '\t')) location.remove_prefix(1);
  while (!location.empty() && (location.back() == ' ' || location.back() == '\t')) location.remove_suffix(1);
  if (location.empty()) return std::nullopt;
  if (location.find("://") != std::string_view::npos &&
      location.find("://") < location.find_first_of("/?#")) {
    return parse(location);
  }
  if (location.substr(0, 2) == "//") return parse(from.scheme + ":" + std::string(location));
  Address to = from;
  if (location[0] == '/') {
    to.target = withoutFragment(location);
  } else if (location[0] == '?') {
    to.target = from.target.substr(0, from.target.find('?')) + withoutFragment(location);
  } else {
    std::string path = from.target.substr(0, from.target.find('?'));
    to.target = path.substr(0, path.rfind('/') + 1) + withoutFragment(location);
  }
  return to;
}

bool sameOrigin(const Address& a, const Address& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string methodAfter(long status, const std::string& method) {
  if (status == 303 && method != "HEAD") return "GET";
  if ((status == 301 || status == 302) && method == "POST") return "GET";
  return method;
}

}  // namespace net::redirect
