// The HTTP client: one libcurl easy handle per transport, reused between
// requests so that connections are kept alive. Redirects are followed (at most
// ten), but the bearer token never goes to another host, port or scheme, and
// an https request is never redirected to plain http. TLS certificates are
// always verified; proxies come from the usual environment variables. There
// are no time-outs and no retries.
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "net/impl/impl.h"

namespace net::impl {

namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};

using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

bool validHeaderText(const std::string& s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

bool equalsIgnoreCase(std::string_view a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return i == a.size() && !b[i];
}

// What arrives while one request runs (redirects included).
struct Exchange {
  std::string body;
  long lastStatus = 0;
  int completedResponses = 0;  // final (non-1xx) header blocks received
  bool inHeaders = false;
  size_t announcedLength = 0;  // the current response's Content-Length, if any
};

// Room for a body of the announced length is made up front, so that a large
// export is received without copying it over and over as the string grows.
// The announcement is only a hint, and a server cannot make it reserve much.
constexpr size_t kMaxReserve = size_t{16} << 20;

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  try {
    ex->body.append(data, size * count);
  } catch (...) {
    return 0;  // makes the transfer fail with a write error
  }
  return size * count;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response begins (a redirect's target, or the reply after a 1xx).
    ex->body.clear();
    ex->inHeaders = true;
    ex->announcedLength = 0;
    const auto sp = line.find(' ');
    ex->lastStatus = 0;
    if (sp != std::string_view::npos) {
      for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        ex->lastStatus = ex->lastStatus * 10 + (line[i] - '0');
      }
    }
  } else if (ex->inHeaders && (line == "\r\n" || line == "\n")) {
    ex->inHeaders = false;
    if (ex->lastStatus >= 200) ++ex->completedResponses;
    if (ex->announcedLength > 0) {
      try {
        ex->body.reserve(std::min(ex->announcedLength, kMaxReserve));
      } catch (...) {
        // Without the room, the body still arrives; it just grows as it comes.
      }
    }
  } else if (ex->inHeaders && line.size() > 15 && equalsIgnoreCase(line.substr(0, 15), "content-length:")) {
    std::string_view digits = line.substr(15);
    while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) digits.remove_prefix(1);
    size_t len = 0;
    for (size_t i = 0; i < digits.size() && digits[i] >= '0' && digits[i] <= '9' && len <= kMaxReserve; ++i) {
      len = len * 10 + static_cast<size_t>(digits[i] - '0');
    }
    ex->announcedLength = len;
  }
  return n;
}

// Failures that can happen after a reply's headers, while its body is read.
bool isBodyFailure(CURLcode code) {
  switch (code) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WRITE_ERROR:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return true;
    default:
      return false;
  }
}

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(Easy easy) : easy_(std::move(easy)) {}

  tl::expected<Response, TransportError> perform(const Request& req) override {
    try {
      return performOnce(req);
    } catch (const std::exception& e) {
      return tl::unexpected(TransportError{TransportError::Kind::Connect, e.what()});
    }
  }

 private:
  static tl::unexpected<TransportError> connectFailure(std::string message) {
    return tl::unexpected(TransportError{TransportError::Kind::Connect, std::move(message)});
  }

  tl::expected<Response, TransportError> performOnce(const Request& req) {
    CURL* h = easy_.get();
    curl_easy_reset(h);  // keeps the connection cache

    // Parse the address ourselves: no scheme guessing (an address without a
    // scheme must not silently become plain http), no dot-segment removal.
    Url url(curl_url());
    if (!url) return connectFailure("out of memory");
    const CURLUcode uc = curl_url_set(url.get(), CURLUPART_URL, req.url.c_str(), CURLU_PATH_AS_IS);
    if (uc != CURLUE_OK) {
      if (uc == CURLUE_BAD_SCHEME || uc == CURLUE_UNSUPPORTED_SCHEME || uc == CURLUE_NO_HOST ||
          uc == CURLUE_OUT_OF_MEMORY) {
        return connectFailure(std::string("unsupported address ") + req.url + ": " + curl_url_strerror(uc));
      }
      return tl::unexpected(TransportError{TransportError::Kind::InvalidURL,
                                           "parse \"" + req.url + "\": " + curl_url_strerror(uc)});
    }
    char* rawScheme = nullptr;
    char* rawURL = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &rawScheme, 0) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_URL, &rawURL, 0) != CURLUE_OK) {
      curl_free(rawScheme);
      curl_free(rawURL);
      return connectFailure("cannot read address " + req.url);
    }
    const CurlString scheme(rawScheme), fullURL(rawURL);
    const std::string schemeText = scheme.get();
    if (schemeText != "http" && schemeText != "https") {
      return connectFailure("unsupported protocol scheme \"" + schemeText + "\"");
    }

    HeaderList headers;
    bool hasContentType = false;
    for (const auto& hd : req.headers) {
      if (!validHeaderText(hd.name) || !validHeaderText(hd.value) || hd.name.find(':') != std::string::npos) {
        return connectFailure("invalid header field value for \"" + hd.name + "\"");
      }
      if (equalsIgnoreCase(hd.name, "Content-Type")) hasContentType = true;
      // "Name;" is libcurl's way to send a header with an empty value.
      const std::string line = hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value;
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (!next) return connectFailure("out of memory");
      (void)headers.release();
      headers.reset(next);
    }
    // libcurl's own additions that a plain client does not send.
    for (const char* line : {"Expect:", req.body && !hasContentType ? "Content-Type:" : nullptr}) {
      if (!line) continue;
      curl_slist* next = curl_slist_append(headers.get(), line);
      if (!next) return connectFailure("out of memory");
      (void)headers.release();
      headers.reset(next);
    }

    Exchange ex;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, fullURL.get());
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A proxy's CONNECT reply is not the service's reply.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, schemeText == "https" ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // Large bodies (a whole export) arrive in fewer reads and callbacks.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 100L * 1024);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);

    if (req.body) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->data());
      if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    } else if (req.method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }

    const CURLcode code = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    const std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));

    if (code == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      return Response{status, std::move(ex.body)};
    }
    long redirects = 0;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
    // The final reply's headers arrived (every followed redirect had its own
    // header block) and then its body broke off.
    if (isBodyFailure(code) && ex.completedResponses > redirects && !ex.inHeaders) {
      return tl::unexpected(TransportError(TransportError::Kind::BodyRead, detail, ex.lastStatus, std::move(ex.body)));
    }
    return connectFailure(detail);
  }

  Easy easy_;
};

}  // namespace

std::unique_ptr<Transport> newCurlTransport() {
  static std::once_flag once;
  static CURLcode initResult = CURLE_OK;
  std::call_once(once, [] { initResult = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (initResult != CURLE_OK) return nullptr;
  Easy easy(curl_easy_init());
  if (!easy) return nullptr;
  return std::make_unique<CurlTransport>(std::move(easy));
}

}  // namespace net::impl
