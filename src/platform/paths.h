// The part of path cleaning that is the same on every system; the systems
// differ only in what a root looks like and which characters separate parts.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// root followed by the parts of rest (split at any of separators), with empty
// parts and "." dropped and each ".." taking away the part before it. Below a
// root that ends in a separator ("/", "C:\") a leading ".." is dropped; with
// no such root it is kept. Parts are joined with sep; "." when nothing is left.
std::string cleanParts(std::string root, std::string_view rest, std::string_view separators, char sep);

}  // namespace platform
