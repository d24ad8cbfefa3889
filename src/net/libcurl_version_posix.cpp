/*
 * Checks a loaded libcurl's packed version number against the oldest one supported and refuses an
 * older one.
 */
#include "net/libcurl_version.h"

#include <string>

namespace net {

errs::Status requireLibcurl(unsigned versionNum, std::string_view versionText) {
  if (versionNum >= kOldestLibcurl) return {};
  return errs::fail("libcurl " + std::string(versionText) + " is too old: orv needs libcurl 7.85 or later");
}

}  // namespace net
