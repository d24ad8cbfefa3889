// Feeds arbitrary text to the address parser, as a service's base address
// and as a redirect's Location from it. Whatever it accepts, every other
// reader of the address must agree with: an accepted address prints and
// parses back to itself, its origin is the one its parts give, a Location
// leads only to an address the parser accepts, and the base-address check
// never accepts what the parser refuses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/address.h"

namespace {

bool same(const net::Address& a, const net::Address& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port && a.target == b.target;
}

// Printed and read again, an address is the same address.
void roundTrips(const net::Address& a) {
  const std::string printed = net::formatAddress(a);
  const auto again = net::parseAddress(printed);
  if (!again || !same(*again, a)) std::abort();
  if (net::originOf(printed) != net::originOf(a)) std::abort();
  if (a.scheme != "http" && a.scheme != "https") std::abort();
  if (a.port < 1 || a.port > 65535 || a.host.empty() || a.target.empty() || a.target[0] != '/') std::abort();
  if (a.target.find('#') != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const auto parsed = net::parseAddress(in);
  if (parsed) roundTrips(*parsed);
  if (!parsed && net::originOf(in)) std::abort();
  for (const bool insecure : {false, true}) {
    if (net::checkBaseAddress(in, insecure) && !parsed) std::abort();
  }

  static const net::Address from = *net::parseAddress("https://api.orv.dev:8443/api/v1/projects?x=1");
  if (auto to = net::resolveLocation(from, in)) roundTrips(*to);
  return 0;
}
