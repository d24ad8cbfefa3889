// The login listener's reading of raw requests, one exchange at a time over
// bytes in memory (the socket side is exercised by listener_socket_posix_test.cpp
// and the end-to-end login tests).
#include "net/listener.h"

#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/byte_stream.h"

namespace {

// Counting calls lets a test tell a request the listener rejected (zero calls) from one the
// handler served.
struct Seen {
  int calls = 0;
  net::ServerRequest req;
};

// Runs one exchange over scripted bytes, with raw as the whole client input, and returns
// everything written back. The handler counts the call, copies the request and answers "done". The
// over-limit cases below are measured against the default maxBody of 64: Content-Length 65 is one
// byte over.
std::string serve(const std::string& raw, Seen& seen, size_t maxBody = 64) {
  support::ScriptedBytes io(raw);
  net::Route route{"/callback",
                   [&](const net::ServerRequest& req) {
                     ++seen.calls;
                     seen.req = req;
                     net::ServerReply r;
                     r.body = "done";
                     return r;
                   },
                   maxBody};
  net::serveExchange(io, route);
  return io.out;
}

// Returns the three digits at offsets 9 to 11, after "HTTP/1.1 ", so "HTTP/1.1 413 ..." gives 413.
// It returns 0 when the output lacks that prefix or is under 12 bytes, too short to hold a code.
int statusOf(const std::string& out) {
  if (out.rfind("HTTP/1.1 ", 0) != 0 || out.size() < 12) return 0;
  return std::stoi(out.substr(9, 3));
}

TEST(Listener, ReadsRequestsAsTheLoginNeedsThem) {
  struct Case {
    const char* name;
    std::string raw;
    int status;
    std::optional<std::string> method;  // the handler ran and saw this method...
    std::string body;                   // ...and this body
  };
  // A case with a method expects the handler to have run once with that method and body, and one
  // with nullopt expects it never ran. Chunk sizes are hex: "A" is ten bytes, so 3 + 10 gives the
  // 13-byte body. "20" and "21" make 32 + 33 = 65 bytes, one over the limit, though each chunk
  // alone fits.
  const Case cases[] = {
      {"GET carries a body", "GET /callback HTTP/1.1\r\nContent-Length: 15\r\n\r\n{\"token\":\"abc\"}", 200, "GET",
       "{\"token\":\"abc\"}"},
      {"TRACE is served", "TRACE /callback?token=t HTTP/1.1\r\nHost: x\r\n\r\n", 200, "TRACE", ""},
      {"an extension method is served", "PROPFIND /callback HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi", 200, "PROPFIND",
       "hi"},
      {"HTTP/1.0 and bare line feeds", "POST /callback HTTP/1.0\nContent-Length: 3\n\nabc", 200, "POST", "abc"},
      {"empty lines before the request", "\r\n\r\nGET /callback HTTP/1.1\r\n\r\n", 200, "GET", ""},
      {"chunks with extensions and a trailer",
       "POST /callback HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n3;ext=1\r\nabc\r\nA\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n",
       200, "POST", "abc0123456789"},
      {"the same length twice", "POST /callback HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok", 200,
       "POST", "ok"},
      {"no length: no body, not until the end", "POST /callback HTTP/1.1\r\n\r\nleft unread", 200, "POST", ""},
      {"another path", "POST /callback/x HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi", 404, std::nullopt, ""},
      {"a length over the limit", "POST /callback HTTP/1.1\r\nContent-Length: 65\r\n\r\n", 413, std::nullopt, ""},
      {"chunks over the limit",
       "POST /callback HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n" + std::string(32, 'a') + "\r\n21\r\n" +
           std::string(33, 'b') + "\r\n0\r\n\r\n",
       413, std::nullopt, ""},
      {"a huge chunk size", "POST /callback HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n", 413,
       std::nullopt, ""},
      {"lengths that disagree", "POST /callback HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", 400,
       std::nullopt, ""},
      {"a length and chunks", "POST /callback HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       400, std::nullopt, ""},
      {"a coding other than chunked", "POST /callback HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 400, std::nullopt,
       ""},
      {"a length that is no number", "POST /callback HTTP/1.1\r\nContent-Length: +3\r\n\r\nabc", 400, std::nullopt, ""},
      {"a body cut short", "POST /callback HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", 400, std::nullopt, ""},
      {"chunks cut short", "POST /callback HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", 400, std::nullopt,
       ""},
      {"a folded header", "GET /callback HTTP/1.1\r\nX: a\r\n b\r\n\r\n", 400, std::nullopt, ""},
      {"space before the colon", "GET /callback HTTP/1.1\r\nOrigin : x\r\n\r\n", 400, std::nullopt, ""},
      {"a control byte in a header", std::string("GET /callback HTTP/1.1\r\nX: a\0b\r\n\r\n", 35), 400, std::nullopt,
       ""},
      {"a request line of two words", "GET /callback\r\n\r\n", 400, std::nullopt, ""},
      {"another protocol version", "GET /callback HTTP/2.0\r\n\r\n", 505, std::nullopt, ""},
      {"a head over the limit", "GET /callback HTTP/1.1\r\nX: " + std::string(net::kMaxRequestHead, 'x') + "\r\n\r\n",
       431, std::nullopt, ""},
  };
  // Every answer, error or not, must carry Connection: close. The ASSERT on the call count stops a
  // case before it reads seen.req from a handler that never ran.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    const std::string out = serve(c.raw, seen);
    EXPECT_EQ(statusOf(out), c.status) << out;
    EXPECT_NE(out.find("\r\nConnection: close\r\n"), std::string::npos) << out;
    ASSERT_EQ(seen.calls, c.method ? 1 : 0);
    if (c.method) {
      EXPECT_EQ(seen.req.method, *c.method);
      EXPECT_EQ(seen.req.path, "/callback");
      EXPECT_EQ(seen.req.body, c.body);
    }
  }
}

TEST(Listener, HandsOverQueryAndHeadersAndWritesTheAnswer) {
  Seen seen;
  const std::string out =
      serve("GET /callback?token=a%2Fb&x HTTP/1.1\r\norigin:  https://api.orv.dev \r\nSec-Fetch-Mode: navigate\r\n\r\n",
            seen);
  // Header lookup ignores letter case ("ORIGIN", "Origin" and "sec-fetch-mode" all match), and the
  // spaces around the origin value come back trimmed. The query is handed over still
  // percent-encoded, and an absent header gives nullptr.
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.req.rawQuery, "token=a%2Fb&x");
  ASSERT_NE(seen.req.header("ORIGIN"), nullptr);
  EXPECT_EQ(*seen.req.header("Origin"), "https://api.orv.dev");
  EXPECT_EQ(*seen.req.header("sec-fetch-mode"), "navigate");
  EXPECT_EQ(seen.req.header("Referer"), nullptr);
  // Content-Length 4 is the length of the handler's "done".
  EXPECT_EQ(out,
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 4\r\n"
            "Connection: close\r\n\r\ndone");

  // HEAD: the same head, no body.
  EXPECT_EQ(serve("HEAD /callback HTTP/1.1\r\n\r\n", seen),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 4\r\n"
            "Connection: close\r\n\r\n");
}

TEST(Listener, AClientThatAsksToContinueIsToldToBeforeItsBodyIsRead) {
  Seen seen;
  const std::string out =
      serve("PUT /callback HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nhi", seen);
  // The interim 100 Continue must open the output, ahead of the final 200, and the body must still
  // reach the handler.
  EXPECT_EQ(out.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", 0), 0u) << out;
  EXPECT_EQ(seen.req.body, "hi");
  // A body refused for its size is refused at once, without the invitation.
  const std::string refused =
      serve("PUT /callback HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 100\r\n\r\n", seen);
  // Content-Length 100 exceeds the 64 limit, so the output starts with 413 and no 100 Continue
  // comes before it.
  EXPECT_EQ(refused.rfind("HTTP/1.1 413 ", 0), 0u) << refused;
}

TEST(Listener, AHandlerThatThrowsGives500AndReplyHeadersCannotBeSplit) {
  // The handler throws, yet the exchange still writes a 500 answer instead of letting the
  // exception escape.
  support::ScriptedBytes io("GET /callback HTTP/1.1\r\n\r\n");
  net::Route throwing{"/callback", [](const net::ServerRequest&) -> net::ServerReply { throw std::runtime_error("x"); },
                      16};
  net::serveExchange(io, throwing);
  EXPECT_EQ(statusOf(io.out), 500);

  support::ScriptedBytes io2("GET /callback HTTP/1.1\r\n\r\n");
  net::Route splitting{"/callback",
                       [](const net::ServerRequest&) {
                         net::ServerReply r;
                         // One value holds CR LF and one name holds a space. Neither may reach the
                         // output, while the well-formed X-Good header must.
                         r.headers = {{"X-Good", "1"}, {"X-Bad", "a\r\nSet-Cookie: evil=1"}, {"Bad Name", "v"}};
                         return r;
                       },
                       16};
  net::serveExchange(io2, splitting);
  EXPECT_NE(io2.out.find("\r\nX-Good: 1\r\n"), std::string::npos);
  EXPECT_EQ(io2.out.find("Set-Cookie"), std::string::npos);
  EXPECT_EQ(io2.out.find("Bad Name"), std::string::npos);
}

}  // namespace
