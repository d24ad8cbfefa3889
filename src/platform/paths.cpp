/*
 * Holds the path logic shared by all systems. Each system's cleanPath splits off its root and
 * hands the rest to cleanParts together with its separator characters. joinPath joins two paths
 * with the system separator and cleans the result.
 */
#include "platform/paths.h"

#include <vector>

namespace platform {

std::string cleanParts(std::string root, std::string_view rest, std::string_view separators, char sep) {
  const bool rooted = !root.empty() && separators.find(root.back()) != std::string_view::npos;
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The <= bound makes the loop handle the last part after the final separator. An empty rest
  // gives one empty part, and the loop ends once i passes the end.
  while (i <= rest.size()) {
    size_t j = rest.find_first_of(separators, i);
    if (j == std::string_view::npos) j = rest.size();
    const std::string_view part = rest.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      // A ".." never cancels an earlier kept "..", so "../../a" keeps both.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = std::move(root);
  for (size_t k = 0; k < parts.size(); ++k) {
    // No separator is added after the root. A rooted root already ends in one, and "C:" plus "a"
    // gives the drive-relative "C:a".
    if (k) out += sep;
    out += parts[k];
  }
  // "a/.." leaves nothing and gives "."; a root such as "/" is returned as it is.
  if (out.empty()) return ".";
  return out;
}

std::string joinPath(const std::string& a, const std::string& b) {
  // With an empty side no separator is added. When both sides are empty the result is ".".
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  return cleanPath(a + pathSeparator() + b);
}

}  // namespace platform
