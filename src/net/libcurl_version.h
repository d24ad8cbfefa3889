// The oldest libcurl that the POSIX HTTP client can use: 7.85, the first with
// the option that limits the protocols of a request and its redirects by name
// (CURLOPT_PROTOCOLS_STR). An older one is refused when it is loaded, not
// left to ignore that option.
#pragma once

#include <string_view>

#include "errs/error.h"

namespace net {

inline constexpr unsigned kOldestLibcurl = 0x075500;  // 7.85.0, as libcurl numbers its versions

// Fails, naming both versions, when versionNum (0xXXYYZZ) is older than kOldestLibcurl.
errs::Status requireLibcurl(unsigned versionNum, std::string_view versionText);

}  // namespace net
