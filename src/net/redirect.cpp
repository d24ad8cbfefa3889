/*
 * Decides which statuses are followed as redirects and which method the next request uses; 303
 * switches most methods to GET.
 */
#include "net/redirect.h"

namespace net::redirect {

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string methodAfter(long status, const std::string& method) {
  if (status == 303 && method != "HEAD") return "GET";
  if ((status == 301 || status == 302) && method == "POST") return "GET";
  return method;
}

}  // namespace net::redirect
