// The HTTP client on Windows: WinHTTP, with the system's TLS and proxy
// settings. WinHTTP's own redirect handling is switched off (it would send the
// Authorization header to wherever a redirect leads); redirects are followed
// here instead: at most ten, and only within the request's origin (a redirect
// elsewhere, plain http after https included, is a failure). Certificates are always
// checked. No time-outs, no retries. winhttp.dll is loaded from the system
// directory at the first request, so that commands which never talk to the
// service do not load it (nor the many libraries it brings along).
#include "platform/wide_win32.h"

#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/address.h"
#include "net/body.h"
#include "net/http.h"
#include "net/redirect.h"
#include "text/text.h"

namespace net {

namespace {

using net::Request;
using net::Response;
using net::TransportError;
namespace rd = net::redirect;

// The WinHTTP functions the client calls, resolved by name.
struct WinHttpApi {
  decltype(&::WinHttpOpen) Open = nullptr;
  decltype(&::WinHttpConnect) Connect = nullptr;
  decltype(&::WinHttpOpenRequest) OpenRequest = nullptr;
  decltype(&::WinHttpSetOption) SetOption = nullptr;
  decltype(&::WinHttpSendRequest) SendRequest = nullptr;
  decltype(&::WinHttpReceiveResponse) ReceiveResponse = nullptr;
  decltype(&::WinHttpQueryHeaders) QueryHeaders = nullptr;
  decltype(&::WinHttpReadData) ReadData = nullptr;
  decltype(&::WinHttpCloseHandle) CloseHandle = nullptr;
  decltype(&::WinHttpSetTimeouts) SetTimeouts = nullptr;
};

// Stays null until loadWinHttp has resolved every function, so each call through api,
// InternetHandle's destructor included, relies on newHttpTransport having loaded the library
// first.
const WinHttpApi* api = nullptr;

// Looks up one export by name and stores it as the pointer type F; when the export is absent it
// returns false and leaves fn as it was. The cast goes through void* because FARPROC and F are
// unrelated function pointer types.
template <class F>
bool resolve(HMODULE lib, const char* name, F& fn) {
  FARPROC sym = ::GetProcAddress(lib, name);
  if (!sym) return false;
  fn = reinterpret_cast<F>(reinterpret_cast<void*>(sym));
  return true;
}

// Loads the library once per process; later calls give the first outcome.
errs::Status loadWinHttp() {
  static std::once_flag once;
  static errs::Status outcome;
  // A failed load is kept as well: every later call returns the same error without trying again.
  std::call_once(once, [] {
    // LOAD_LIBRARY_SEARCH_SYSTEM32 limits the search to the system directory, so a winhttp.dll
    // beside the program or in the working directory is not picked up.
    HMODULE lib = ::LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!lib) {
      outcome = errs::fail("cannot load winhttp.dll: " + platform::win::errorText(::GetLastError()));
      return;
    }
    // Static, so the table outlives the lambda and api can point at it for the rest of the
    // process; the module is never freed.
    static WinHttpApi loaded;
    // The && chain stops at the first missing export; loaded may then be partly filled, but api
    // stays null.
    bool ok = resolve(lib, "WinHttpOpen", loaded.Open) &&
              resolve(lib, "WinHttpConnect", loaded.Connect) &&
              resolve(lib, "WinHttpOpenRequest", loaded.OpenRequest) &&
              resolve(lib, "WinHttpSetOption", loaded.SetOption) &&
              resolve(lib, "WinHttpSendRequest", loaded.SendRequest) &&
              resolve(lib, "WinHttpReceiveResponse", loaded.ReceiveResponse) &&
              resolve(lib, "WinHttpQueryHeaders", loaded.QueryHeaders) &&
              resolve(lib, "WinHttpReadData", loaded.ReadData) &&
              resolve(lib, "WinHttpCloseHandle", loaded.CloseHandle) &&
              resolve(lib, "WinHttpSetTimeouts", loaded.SetTimeouts);
    if (!ok) {
      outcome = errs::fail("winhttp.dll lacks a function orv needs");
      return;
    }
    api = &loaded;
  });
  return outcome;
}

// Owns one HINTERNET (session, connection or request) and closes it when destroyed; copying is
// deleted so each handle is closed once.
struct InternetHandle {
  HINTERNET h = nullptr;
  explicit InternetHandle(HINTERNET x = nullptr) : h(x) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (h) api->CloseHandle(h);
  }
};

// Codes in WinHTTP's own range have their message texts in winhttp.dll rather than in the system
// table, so they are formatted from that module; any other code, or one the module has no text for
// (n is 0), goes to platform::win::errorText. The buffer is allocated by FormatMessageW and freed
// with LocalFree.
std::string httpErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = 0;
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                         ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  }
  if (!n) return platform::win::errorText(code);
  std::string text = platform::win::narrow(std::wstring_view(buf, n));
  ::LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// brief stays empty when no short cause is known.
tl::unexpected<TransportError> connectFailure(std::string message, std::string brief = {}) {
  TransportError e{TransportError::Kind::Connect, std::move(message)};
  e.brief = std::move(brief);
  return tl::unexpected(std::move(e));
}

// A failure of WinHTTP as a Connect failure with its cause in a few words.
// answering: the request was sent and the reply awaited.
tl::unexpected<TransportError> winHttpFailure(DWORD code, const std::optional<net::Deadlines>& deadlines,
                                              bool answering) {
  std::string brief;
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      brief = "name not resolved";
      break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      brief = "cannot connect";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      brief = "connection reset";
      break;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      brief = "TLS failure";
      break;
    // With deadlines, answering tells which wait ran out: true when ReceiveResponse failed, false
    // when SendRequest did, which covers connecting.
    case ERROR_WINHTTP_TIMEOUT:
      if (!deadlines) {
        brief = "timed out";
      } else if (answering) {
        brief = "no answer within " + net::limitText(deadlines->firstByteMs);
      } else {
        brief = "no connection within " + net::limitText(deadlines->connectMs);
      }
      break;
    default:
      break;
  }
  return connectFailure(httpErrorText(code), std::move(brief));
}

// Two calls: the first, without a buffer, only reports the size needed in bytes and fails with
// ERROR_INSUFFICIENT_BUFFER; any other outcome, a missing header included, gives an empty string.
// The second fills the buffer and sets size to the bytes written, hence the resize.
std::wstring queryHeader(HINTERNET req, DWORD info) {
  DWORD size = 0;
  api->QueryHeaders(req, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring out(size / sizeof(wchar_t), L'\0');
  if (!api->QueryHeaders(req, info, WINHTTP_HEADER_NAME_BY_INDEX, out.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  out.resize(size / sizeof(wchar_t));
  return out;
}

class WinHttpTransport final : public net::Transport {
 public:
  explicit WinHttpTransport(HINTERNET session) : session_(session) {}

  // An exception, such as a failed allocation, becomes a Connect failure instead of leaving the
  // transport.
  tl::expected<Response, TransportError> perform(const Request& req) override {
    try {
      return performAll(req);
    } catch (const std::exception& e) {
      return connectFailure(e.what());
    }
  }

 private:
  // Parses and checks the request once, then sends one hop after another through once, following
  // redirect replies itself until a reply is not a redirect or a rule ends the chain.
  tl::expected<Response, TransportError> performAll(const Request& req) {
    auto first = net::parseAddress(req.url);
    if (!first) {
      // An address without "://" is reported as an invalid URL; one with a scheme that
      // parseAddress rejects is a Connect failure.
      if (req.url.find("://") == std::string::npos) {
        return tl::unexpected(TransportError{TransportError::Kind::InvalidURL,
                                             "parse \"" + req.url + "\": the address has no scheme"});
      }
      return connectFailure("unsupported address " + req.url);
    }
    // Checked once before any hop, since the same headers go with every hop.
    for (const auto& hd : req.headers) {
      if (!text::isValidHeaderValue(hd.name) || !text::isValidHeaderValue(hd.value) || hd.name.find(':') != std::string::npos) {
        return connectFailure("invalid header field value for \"" + hd.name + "\"");
      }
    }
    // Fixed for the whole chain: each redirect is compared with the first address, not with the
    // hop before it.
    const net::Address origin = *first;
    net::Address at = origin;
    // One start for all hops, so the total deadline covers the whole chain of redirects.
    const auto start = std::chrono::steady_clock::now();
    std::string method = req.method;
    bool withBody = req.body.has_value();
    for (int redirects = 0;; ++redirects) {
      auto hop = once(at, method, withBody ? &*req.body : nullptr, req.headers, req.sink, req.deadlines, start);
      if (!hop) return tl::unexpected(hop.error());
      if (!rd::isRedirect(hop->status) || hop->location.empty()) return Response{hop->status, std::move(hop->body)};
      // Only within the request's origin: neither the token nor a body nor
      // the reply of another origin counts (https to plain http is another
      // origin too).
      auto next = net::resolveLocation(at, hop->location);
      if (!next) return connectFailure("refused a redirect to an unusable address: " + hop->location);
      if (!net::sameOrigin(*next, origin)) {
        return connectFailure("refused a redirect to another origin: " + net::formatAddress(*next));
      }
      // redirects counts those already followed: with a limit of 2, the redirect replies of hops 0
      // and 1 are followed and a redirect reply at hop 2 is a failure.
      if (redirects == rd::kMaxRedirects) {
        return connectFailure("stopped after " + std::to_string(rd::kMaxRedirects) + " redirects");
      }
      // When the method changes, for example from POST to GET, the body is dropped for this hop
      // and every later one.
      std::string nextMethod = rd::methodAfter(hop->status, method);
      if (nextMethod != method) withBody = false;
      method = std::move(nextMethod);
      at = std::move(*next);
    }
  }

  struct Hop {
    long status = 0;
    std::string location;
    std::string body;
  };

  // One request and its reply on a fresh connection handle; it returns the status, the Location of
  // a redirect and the body, and follows nothing itself.
  tl::expected<Hop, TransportError> once(const net::Address& at, const std::string& method, const std::string* body,
                                         const std::vector<net::Header>& headers,
                                         net::BodySink* sink, const std::optional<net::Deadlines>& deadlines,
                                         std::chrono::steady_clock::time_point start) {
    std::string host = at.host;
    // A bracketed IPv6 host such as "[::1]" is passed to WinHttpConnect without its brackets.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    InternetHandle conn(api->Connect(session_.h, platform::win::widen(host).c_str(), static_cast<INTERNET_PORT>(at.port), 0));
    if (!conn.h) return connectFailure(httpErrorText(::GetLastError()));
    // With escaping disabled, WinHTTP sends the path and query as given instead of re-escaping
    // them.
    const DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                        (at.scheme == "https" ? WINHTTP_FLAG_SECURE : 0);
    InternetHandle req(api->OpenRequest(conn.h, platform::win::widen(method).c_str(), platform::win::widen(at.target).c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!req.h) return connectFailure(httpErrorText(::GetLastError()));
    // With automatic redirects, cookies and authentication off, a 3xx reply comes back to
    // performAll, and nothing is stored or answered between hops.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    api->SetOption(req.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    DWORD off = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
    api->SetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
    // Whatever is left of the whole exchange's time, in milliseconds.
    auto remaining = [&]() -> int {
      const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      // Never below 1 ms: with totalMs 5000 and 6200 ms already used, this gives 1, not -1200.
      return static_cast<int>(std::max<long long>(1, deadlines->totalMs - used.count()));
    };
    if (deadlines) {
      // SetTimeouts takes resolve, connect, send and receive waits: with connectMs 3000,
      // firstByteMs 10000 and 4000 ms left, name resolution and connecting get 3000, sending and
      // receiving 4000.
      const int connect = std::min(static_cast<int>(deadlines->connectMs), remaining());
      const int answer = std::min(static_cast<int>(deadlines->firstByteMs), remaining());
      if (!api->SetTimeouts(req.h, connect, connect, answer, answer)) {
        return connectFailure(httpErrorText(::GetLastError()));
      }
      // The wait for the reply's headers has a time-out of its own, which
      // SetTimeouts does not set (90 s unless told).
      DWORD headersWait = static_cast<DWORD>(answer);
      if (!api->SetOption(req.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headersWait, sizeof headersWait)) {
        return connectFailure(httpErrorText(::GetLastError()));
      }
    }

    // Each header goes out as "Name: value" followed by CRLF; a length of -1 tells SendRequest
    // that the block ends with a null character.
    std::wstring headerBlock;
    for (const auto& hd : headers) {
      headerBlock += platform::win::widen(hd.name + ": " + hd.value);
      headerBlock += L"\r\n";
    }
    const DWORD bodyLen = body ? static_cast<DWORD>(body->size()) : 0;
    // Taken before SendRequest, so the wait measured after a failed ReceiveResponse includes the
    // time spent sending.
    const auto sent = std::chrono::steady_clock::now();
    if (!api->SendRequest(req.h, headerBlock.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headerBlock.c_str(),
                              headerBlock.empty() ? 0 : static_cast<DWORD>(-1L),
                              body ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA, bodyLen, bodyLen, 0)) {
      return winHttpFailure(::GetLastError(), deadlines, false);
    }
    if (!api->ReceiveResponse(req.h, nullptr)) {
      DWORD code = ::GetLastError();
      // A reply that never came within the wait is a time-out, whatever the
      // error says (Wine reports it as a broken reply).
      const auto waited = std::chrono::steady_clock::now() - sent;
      if (deadlines && waited >= std::chrono::milliseconds(deadlines->firstByteMs)) code = ERROR_WINHTTP_TIMEOUT;
      return winHttpFailure(code, deadlines, true);
    }
    // The return value of this SetOption is not checked; a failure leaves the receive time-out set
    // earlier from answer.
    if (deadlines) {
      // The body may take what is left of the whole exchange's time.
      DWORD left = static_cast<DWORD>(remaining());
      api->SetOption(req.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &left, sizeof left);
    }

    Hop hop;
    DWORD status = 0, size = sizeof status;
    if (!api->QueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                               &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return connectFailure(httpErrorText(::GetLastError()));
    }
    hop.status = static_cast<long>(status);
    // Location is only read for redirect statuses; for any other status it stays empty, which ends
    // the loop in performAll.
    if (rd::isRedirect(hop.status)) hop.location = platform::win::narrow(queryHeader(req.h, WINHTTP_QUERY_LOCATION));

    // Every Content-Length header, as it arrived: WinHTTP would read "4, 8"
    // as 4, and take the first of two that disagree.
    net::AnnouncedLength length;
    // The raw block starts with the status line and holds one header per CRLF-ended line; the loop
    // walks it line by line, and substr(15) drops the "content-length:" prefix before the value is
    // added.
    const std::string head = platform::win::narrow(queryHeader(req.h, WINHTTP_QUERY_RAW_HEADERS_CRLF));
    for (size_t at = 0; at < head.size();) {
      const size_t end = std::min(head.find("\r\n", at), head.size());
      const std::string_view line(head.data() + at, end - at);
      if (text::startsWithIgnoringCase(line, "content-length:") && !length.add(line.substr(15))) {
        return connectFailure("the reply's Content-Length is not one number");
      }
      at = end + 2;
    }
    const bool hasLength = length.announced();
    const size_t announced = length.length();
    net::BodyReceiver received(sink);
    received.begin(hop.status);
    // Room for the announced length is made up front; a reply without Content-Length grows as it
    // arrives.
    if (hasLength) received.expect(announced);
    size_t total = 0;
    char buf[64 * 1024];
    for (;;) {
      DWORD got = 0;
      // A time-out while reading, with deadlines set, is a Connect failure naming the total limit;
      // any other read error is a BodyRead failure that keeps what arrived so far.
      if (!api->ReadData(req.h, buf, sizeof buf, &got)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_WINHTTP_TIMEOUT && deadlines) {
          return connectFailure(httpErrorText(code), "no complete answer within " + net::limitText(deadlines->totalMs));
        }
        return tl::unexpected(TransportError(TransportError::Kind::BodyRead, httpErrorText(code), hop.status,
                                             received.takeBody()));
      }
      // A read of zero bytes marks the end of the body.
      if (got == 0) break;
      total += got;
      switch (received.take(std::string_view(buf, got))) {
        case net::BodyReceiver::Took::Taken:
          break;
        case net::BodyReceiver::Took::TooLarge:
          return tl::unexpected(TransportError(TransportError::Kind::BodyRead, net::kReplyTooLarge, hop.status));
        case net::BodyReceiver::Took::Refused:
          return tl::unexpected(TransportError(TransportError::Kind::BodyRead, net::kSinkRefused, hop.status));
      }
    }
    hop.body = received.takeBody();
    // A body shorter than its announced Content-Length is a BodyRead failure that still carries
    // the bytes received.
    if (hasLength && total < announced) {
      return tl::unexpected(TransportError(TransportError::Kind::BodyRead, "the reply ended before its announced length",
                                           hop.status, std::move(hop.body)));
    }
    return hop;
  }

  // Owns the session for as long as the transport lives; the connection and request handles of
  // each hop are closed when once returns.
  InternetHandle session_;
};

}  // namespace

errs::Result<std::unique_ptr<net::Transport>> newHttpTransport() {
  if (auto st = loadWinHttp(); !st) return tl::unexpected(st.error());
  // Automatic proxy discovery is tried first; when Open fails, the configured proxy is used.
  HINTERNET session = api->Open(L"orv", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) {
    // Systems before Windows 8.1 know only the configured proxy.
    session = api->Open(L"orv", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (!session) return errs::fail("WinHTTP could not be started: " + httpErrorText(::GetLastError()));
  // The transport takes ownership of the session handle and closes it when it is destroyed.
  return std::unique_ptr<net::Transport>(std::make_unique<WinHttpTransport>(session));
}

}  // namespace net
