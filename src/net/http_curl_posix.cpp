// The HTTP client on POSIX systems: libcurl's C library, loaded with dlopen
// at the first request, so that commands which never talk to the service
// load no HTTP or TLS library, and orv itself links none. Only C functions
// and C types cross into the loaded library.
//
// One easy handle per transport, reused between requests so that connections
// are kept alive. Redirects are followed (at most ten) only within the
// request's origin: a redirect to another host, port or scheme (plain http
// after https included) ends the request as a failure before anything goes
// there. TLS certificates are always verified; proxies
// come from the usual environment variables. There are no time-outs and no
// retries. A reply body is held (or passed to the request's sink) up to
// kMaxReplyBody; a reply that announces more than arrives, or announces two
// different lengths, is a failure.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "net/address.h"
#include "net/body.h"
#include "net/http.h"
#include "net/libcurl_version.h"
#include "net/redirect.h"
#include "platform/library.h"
#include "text/text.h"

namespace net {

namespace {

// The entry points of libcurl that the client calls, resolved by name.
struct CurlApi {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
  const char* (*url_strerror)(CURLUcode);
  void (*free)(void*);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  curl_version_info_data* (*version_info)(CURLversion);
};

const CurlApi* curl = nullptr;

// Loads the library once per process; later calls give the first outcome.
errs::Status loadCurl() {
  static std::once_flag once;
  static errs::Status outcome;
  std::call_once(once, [] {
    // Lazy binding: functions of the TLS and Kerberos libraries that a
    // request never calls are not looked up.
    auto library = platform::Library::open("libcurl.so.4");
    if (!library) {
      outcome = tl::unexpected(library.error());
      return;
    }
    static CurlApi api{};
    bool ok = library->function("curl_global_init", api.global_init) &&
              library->function("curl_easy_init", api.easy_init) &&
              library->function("curl_easy_cleanup", api.easy_cleanup) &&
              library->function("curl_easy_reset", api.easy_reset) &&
              library->function("curl_easy_setopt", api.easy_setopt) &&
              library->function("curl_easy_getinfo", api.easy_getinfo) &&
              library->function("curl_easy_perform", api.easy_perform) &&
              library->function("curl_easy_strerror", api.easy_strerror) &&
              library->function("curl_slist_append", api.slist_append) &&
              library->function("curl_slist_free_all", api.slist_free_all) &&
              library->function("curl_url", api.url) &&
              library->function("curl_url_cleanup", api.url_cleanup) &&
              library->function("curl_url_set", api.url_set) &&
              library->function("curl_url_get", api.url_get) &&
              library->function("curl_url_strerror", api.url_strerror) &&
              library->function("curl_free", api.free) &&
              library->function("curl_multi_init", api.multi_init) &&
              library->function("curl_multi_cleanup", api.multi_cleanup) &&
              library->function("curl_multi_add_handle", api.multi_add_handle) &&
              library->function("curl_multi_remove_handle", api.multi_remove_handle) &&
              library->function("curl_multi_perform", api.multi_perform) &&
              library->function("curl_multi_poll", api.multi_poll) &&
              library->function("curl_multi_info_read", api.multi_info_read) &&
              library->function("curl_version_info", api.version_info);
    if (!ok) {
      outcome = errs::fail(library->lacksFunction("libcurl 7.85 or later is required"));
      return;
    }
    // The options that keep requests and redirects to http and https exist
    // from 7.85 on; an older library would ignore them, so it is not used.
    const curl_version_info_data* version = api.version_info(CURLVERSION_NOW);
    if (!version) {
      outcome = errs::fail("libcurl.so.4 does not say its version (libcurl 7.85 or later is required)");
      return;
    }
    if (auto st = requireLibcurl(version->version_num, version->version ? version->version : "?"); !st) {
      outcome = st;
      return;
    }
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      outcome = errs::fail("libcurl could not be initialised");
      return;
    }
    curl = &api;
  });
  return outcome;
}


struct EasyDeleter {
  void operator()(CURL* h) const { curl->easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl->slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl->url_cleanup(u); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { curl->free(s); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl->multi_cleanup(m); }
};

using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;

// What arrives while one request runs (redirects included).
struct Exchange {
  explicit Exchange(net::BodySink* sink) : body(sink) {}
  net::BodyReceiver body;
  long lastStatus = 0;
  int completedResponses = 0;  // final (non-1xx) header blocks received
  bool inHeaders = false;
  net::AnnouncedLength length;       // the current response's Content-Length headers
  bool conflictingLength = false;    // a Content-Length that is not one number, or two that disagree
  bool tooLarge = false;             // the body passed kMaxReplyBody
  bool refused = false;              // the request's sink would not take a piece
  bool answered = false;             // a byte of a reply has arrived
  net::Address at;                   // where the current response comes from
  std::string location;              // the current response's Location, if any
  std::string refusedRedirect;       // why a redirect was not followed
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  switch (ex->body.take(std::string_view(data, n))) {
    case net::BodyReceiver::Took::Taken:
      return n;
    case net::BodyReceiver::Took::TooLarge:
      ex->tooLarge = true;
      break;
    case net::BodyReceiver::Took::Refused:
      ex->refused = true;
      break;
  }
  return 0;  // ends the transfer with a write error
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  ex->answered = true;
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response begins (a redirect's target, or the reply after a 1xx).
    ex->inHeaders = true;
    ex->length = net::AnnouncedLength();
    ex->location.clear();
    const auto sp = line.find(' ');
    ex->lastStatus = 0;
    if (sp != std::string_view::npos) {
      for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        ex->lastStatus = ex->lastStatus * 10 + (line[i] - '0');
      }
    }
    ex->body.begin(ex->lastStatus);
  } else if (ex->inHeaders && (line == "\r\n" || line == "\n")) {
    ex->inHeaders = false;
    if (net::redirect::isRedirect(ex->lastStatus) && !ex->location.empty()) {
      // libcurl follows this redirect once its body is read: only within the
      // request's origin, decided by the same parser as everywhere else.
      auto next = net::resolveLocation(ex->at, ex->location);
      if (!next) {
        ex->refusedRedirect = "refused a redirect to an unusable address: " + ex->location;
        return 0;
      }
      if (!net::sameOrigin(*next, ex->at)) {
        ex->refusedRedirect = "refused a redirect to another origin: " + net::formatAddress(*next);
        return 0;
      }
      ex->at = std::move(*next);
    }
    if (ex->lastStatus >= 200) ++ex->completedResponses;
    // Room for a body of the announced length is made up front, so that a
    // large reply is received without copying it over and over as it grows.
    ex->body.expect(ex->length.length());
  } else if (ex->inHeaders && text::startsWithIgnoringCase(line, "location:")) {
    std::string_view value = line.substr(9);
    ex->location = std::string(text::trimBlanks(value.substr(0, value.find_first_of("\r\n"))));
  } else if (ex->inHeaders && text::startsWithIgnoringCase(line, "content-length:")) {
    const std::string_view value = line.substr(15);
    if (!ex->length.add(value.substr(0, value.find_first_of("\r\n")))) {
      ex->conflictingLength = true;
      return 0;
    }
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

// The cause of a failed transfer in a few words, for people.
std::string briefCause(CURLcode code, long osErrno) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "name not resolved";
    case CURLE_COULDNT_CONNECT:
      return osErrno == ECONNREFUSED ? "connection refused" : "cannot connect";
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
      return "TLS failure";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return "connection reset";
    default:
      return "";
  }
}

// Sets options on one handle and keeps the first that libcurl refuses; the
// options after it are not set.
class Options {
 public:
  explicit Options(CURL* h) : h_(h) {}
  template <class T>
  void set(CURLoption option, T value) {
    if (failed_ != CURLE_OK) return;
    failed_ = curl->easy_setopt(h_, option, value);
    if (failed_ != CURLE_OK) option_ = option;
  }
  // Empty when every option was taken; else which one was refused, and why.
  std::string refusal() const {
    if (failed_ == CURLE_OK) return {};
    return "libcurl refused option " + std::to_string(static_cast<int>(option_)) + ": " + curl->easy_strerror(failed_);
  }

 private:
  CURL* h_;
  CURLcode failed_ = CURLE_OK;
  CURLoption option_{};
};

// Resets a handle's options when a request is done with it.
struct ResetWhenDone {
  CURL* h;
  ~ResetWhenDone() { curl->easy_reset(h); }
};

// easy_perform with a deadline for the first byte of the reply, which libcurl
// has no option for: the transfer runs on a multi handle of its own, polled
// often enough to stop it on time. The connect and total deadlines are
// libcurl's own options, set by the caller. lateAnswer tells that the first
// byte did not come in time.
CURLcode performWithDeadlines(CURL* h, const Exchange& ex, const net::Deadlines& d, bool& lateAnswer) {
  Multi multi(curl->multi_init());
  if (!multi || curl->multi_add_handle(multi.get(), h) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  const auto start = std::chrono::steady_clock::now();
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl->multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (running == 0) {
      int left = 0;
      CURLMsg* msg = curl->multi_info_read(multi.get(), &left);
      result = msg && msg->msg == CURLMSG_DONE ? msg->data.result : CURLE_RECV_ERROR;
      break;
    }
    // The request is on its way once the transfer proper has begun.
    curl_off_t sentAfter = 0;
    if (!ex.answered && curl->easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &sentAfter) == CURLE_OK &&
        sentAfter > 0) {
      const auto waited = std::chrono::steady_clock::now() - start - std::chrono::microseconds(sentAfter);
      if (waited > std::chrono::milliseconds(d.firstByteMs)) {
        lateAnswer = true;
        result = CURLE_OPERATION_TIMEDOUT;
        break;
      }
    }
    if (curl->multi_poll(multi.get(), nullptr, 0, 20, nullptr) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
  }
  curl->multi_remove_handle(multi.get(), h);
  return result;
}

using net::Request;
using net::Response;
using net::Transport;
using net::TransportError;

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
  static tl::unexpected<TransportError> connectFailure(std::string message, std::string brief = {}) {
    TransportError e{TransportError::Kind::Connect, std::move(message)};
    e.brief = std::move(brief);
    return tl::unexpected(std::move(e));
  }

  tl::expected<Response, TransportError> performOnce(const Request& req) {
    CURL* h = easy_.get();
    curl->easy_reset(h);  // keeps the connection cache

    // Parse the address ourselves: no scheme guessing (an address without a
    // scheme must not silently become plain http), no dot-segment removal.
    Url url(curl->url());
    if (!url) return connectFailure("out of memory");
    const CURLUcode uc = curl->url_set(url.get(), CURLUPART_URL, req.url.c_str(), CURLU_PATH_AS_IS);
    if (uc != CURLUE_OK) {
      if (uc == CURLUE_BAD_SCHEME || uc == CURLUE_UNSUPPORTED_SCHEME || uc == CURLUE_NO_HOST ||
          uc == CURLUE_OUT_OF_MEMORY) {
        return connectFailure(std::string("unsupported address ") + req.url + ": " + curl->url_strerror(uc));
      }
      return tl::unexpected(TransportError{TransportError::Kind::InvalidURL,
                                           "parse \"" + req.url + "\": " + curl->url_strerror(uc)});
    }
    char* rawScheme = nullptr;
    char* rawURL = nullptr;
    if (curl->url_get(url.get(), CURLUPART_SCHEME, &rawScheme, 0) != CURLUE_OK ||
        curl->url_get(url.get(), CURLUPART_URL, &rawURL, 0) != CURLUE_OK) {
      curl->free(rawScheme);
      curl->free(rawURL);
      return connectFailure("cannot read address " + req.url);
    }
    const CurlString scheme(rawScheme), fullURL(rawURL);
    const std::string schemeText = scheme.get();
    if (schemeText != "http" && schemeText != "https") {
      return connectFailure("unsupported protocol scheme \"" + schemeText + "\"");
    }
    // The origin that redirects must stay within, by orv's own parser.
    auto origin = net::parseAddress(req.url);
    if (!origin) return connectFailure("unsupported address " + req.url);

    HeaderList headers;
    bool hasContentType = false;
    for (const auto& hd : req.headers) {
      if (!text::isValidHeaderValue(hd.name) || !text::isValidHeaderValue(hd.value) || hd.name.find(':') != std::string::npos) {
        return connectFailure("invalid header field value for \"" + hd.name + "\"");
      }
      if (text::equalsIgnoringCase(hd.name, "Content-Type")) hasContentType = true;
      // "Name;" is libcurl's way to send a header with an empty value.
      const std::string line = hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value;
      curl_slist* next = curl->slist_append(headers.get(), line.c_str());
      if (!next) return connectFailure("out of memory");
      (void)headers.release();
      headers.reset(next);
    }
    // libcurl's own additions that a plain client does not send.
    for (const char* line : {"Expect:", req.body && !hasContentType ? "Content-Type:" : nullptr}) {
      if (!line) continue;
      curl_slist* next = curl->slist_append(headers.get(), line);
      if (!next) return connectFailure("out of memory");
      (void)headers.release();
      headers.reset(next);
    }

    Exchange ex(req.sink);
    ex.at = std::move(*origin);
    char errbuf[CURL_ERROR_SIZE] = {0};
    // Whatever happens next, the handle keeps no pointer to this request's
    // buffers (a reset keeps the connection cache).
    const ResetWhenDone reset{h};
    Options opt(h);
    opt.set(CURLOPT_ERRORBUFFER, errbuf);
    opt.set(CURLOPT_URL, fullURL.get());
    opt.set(CURLOPT_PATH_AS_IS, 1L);
    opt.set(CURLOPT_NOSIGNAL, 1L);
    // A proxy's CONNECT reply is not the service's reply.
    opt.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    opt.set(CURLOPT_PROTOCOLS_STR, "http,https");
    opt.set(CURLOPT_FOLLOWLOCATION, 1L);
    opt.set(CURLOPT_MAXREDIRS, static_cast<long>(redirect::kMaxRedirects));
    opt.set(CURLOPT_REDIR_PROTOCOLS_STR, schemeText == "https" ? "https" : "http,https");
    opt.set(CURLOPT_UNRESTRICTED_AUTH, 0L);
    opt.set(CURLOPT_SSL_VERIFYPEER, 1L);
    opt.set(CURLOPT_SSL_VERIFYHOST, 2L);
    opt.set(CURLOPT_HTTPHEADER, headers.get());
    // Large bodies (a whole export) arrive in fewer reads and callbacks.
    opt.set(CURLOPT_BUFFERSIZE, 100L * 1024);
    opt.set(CURLOPT_WRITEFUNCTION, &onBody);
    opt.set(CURLOPT_WRITEDATA, &ex);
    opt.set(CURLOPT_HEADERFUNCTION, &onHeader);
    opt.set(CURLOPT_HEADERDATA, &ex);

    if (req.body) {
      opt.set(CURLOPT_POST, 1L);
      opt.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
      opt.set(CURLOPT_POSTFIELDS, req.body->data());
      if (req.method != "POST") opt.set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
    } else if (req.method == "GET") {
      opt.set(CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
      opt.set(CURLOPT_NOBODY, 1L);
    } else {
      opt.set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    if (req.deadlines) {
      opt.set(CURLOPT_CONNECTTIMEOUT_MS, req.deadlines->connectMs);
      opt.set(CURLOPT_TIMEOUT_MS, req.deadlines->totalMs);
    }
    // A request without one of its rules (certificate checks, protocols,
    // redirect limits) is not sent.
    if (!opt.refusal().empty()) return connectFailure(opt.refusal());

    bool lateAnswer = false;
    const CURLcode code =
        req.deadlines ? performWithDeadlines(h, ex, *req.deadlines, lateAnswer) : curl->easy_perform(h);
    const std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl->easy_strerror(code));

    if (code == CURLE_OK) {
      long status = 0;
      if (curl->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
        return connectFailure("libcurl did not tell the reply's status");
      }
      return Response{status, ex.body.takeBody()};
    }
    if (!ex.refusedRedirect.empty()) return connectFailure(ex.refusedRedirect, "redirected elsewhere");
    // Like a reply that is no HTTP: which length ends the body is anybody's guess.
    if (ex.conflictingLength) return connectFailure("the reply's Content-Length is not one number");
    if (ex.tooLarge) {
      return tl::unexpected(TransportError(TransportError::Kind::BodyRead, net::kReplyTooLarge, ex.lastStatus));
    }
    if (ex.refused) return tl::unexpected(TransportError(TransportError::Kind::BodyRead, net::kSinkRefused, ex.lastStatus));
    long redirects = 0;
    const bool counted = curl->easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK;
    // The final reply's headers arrived (every followed redirect had its own
    // header block) and then its body broke off.
    if (counted && isBodyFailure(code) && ex.completedResponses > redirects && !ex.inHeaders) {
      return tl::unexpected(TransportError(TransportError::Kind::BodyRead, detail, ex.lastStatus, ex.body.takeBody()));
    }
    if (lateAnswer) {
      return connectFailure("no reply within " + net::limitText(req.deadlines->firstByteMs) + " of the request",
                            "no answer within " + net::limitText(req.deadlines->firstByteMs));
    }
    std::string brief;
    if (code == CURLE_OPERATION_TIMEDOUT && req.deadlines) {
      brief = ex.answered ? "no complete answer within " + net::limitText(req.deadlines->totalMs)
                          : "no connection within " + net::limitText(req.deadlines->connectMs);
    } else {
      long osErrno = 0;
      if (curl->easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno) != CURLE_OK) osErrno = 0;
      brief = briefCause(code, osErrno);
    }
    return connectFailure(detail, std::move(brief));
  }

  Easy easy_;
};

}  // namespace

errs::Result<std::unique_ptr<net::Transport>> newHttpTransport() {
  if (auto st = loadCurl(); !st) return tl::unexpected(st.error());
  Easy easy(curl->easy_init());
  if (!easy) return errs::fail("libcurl could not make a request handle");
  return std::unique_ptr<net::Transport>(std::make_unique<CurlTransport>(std::move(easy)));
}

}  // namespace net
