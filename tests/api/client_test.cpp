/*
 * Checks api::Client against a FakeService that records each request and answers from replies or
 * failures registered per method and URL. Client::New validates and trims the base address without
 * ever calling the transport factory; the transport is built on the first request and reused after
 * that. The tests pin the exact URLs, headers and JSON bodies sent, how transport failures and
 * non-2xx statuses become error texts or APIError values, and the typed but lenient rules for
 * decoding reply bodies. Export bodies come back untouched, and a body read that fails is reported
 * even when the bytes that did arrive would decode.
 */
#include "api/client.h"

#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "support/fake_service.h"

namespace {

using support::FakeService;

// The request prefix of clients made by support::clientOf with no base given. Replies registered
// under it are the ones those clients reach.
const std::string kAPI = "https://api.test/api/v1";
using Kind = net::TransportError::Kind;
using Refs = std::vector<api::SecretRef>;

// One "name: value" line per header, in the order sent, so one string comparison checks both the
// set of headers and their order.
std::string headerDump(const net::Request& r) {
  std::string s;
  for (const auto& h : r.headers) s += h.name + ": " + h.value + "\n";
  return s;
}

// New either returns a client whose baseURL is the address with trailing slashes removed, or
// refuses. The factory is never called in either case.
TEST(ClientNew, RefusesWhatIsNoServiceAddressAndTrimsSlashes) {
  // The refusal texts are built from these pieces, so each case spells out only the address it
  // echoes.
  const std::string insecure = "insecure base URL rejected (use --allow-insecure to override): ";
  const std::string invalid = "invalid API address ";
  const std::string tail = ": it must be https:// and a host (http:// with --allow-insecure), with no query or fragment";
  struct Case {
    std::string base;
    bool allow;
    std::string want;  // the trimmed address, or the whole refusal
  };
  // Plain http is refused with the insecure message whatever the scheme's letter case, unless
  // allowed. http with one slash or none is invalid even when allowed. Surrounding spaces, other
  // schemes, a missing scheme and a query are invalid. An address of only slashes, or an empty
  // one, trims to nothing and gives the cannot-connect failure with an empty address. A control
  // byte is replaced in the echoed address.
  const Case cases[] = {
      {"http://127.0.0.1:8080/", false, insecure + "http://127.0.0.1:8080/"},
      {"HTTP://Example.com", false, insecure + "HTTP://Example.com"},
      {"hTtP://x", false, insecure + "hTtP://x"},
      {"http://", false, insecure + "http://"},
      // What libcurl would take as plain http is no address at all here.
      {"http:/", false, invalid + "http:/" + tail},
      {"http:/127.0.0.1:8080", true, invalid + "http:/127.0.0.1:8080" + tail},
      {"hTTp:127.0.0.1", true, invalid + "hTTp:127.0.0.1" + tail},
      {"http://127.0.0.1:8080///", true, "http://127.0.0.1:8080"},
      {"https://api.test/prefix///", false, "https://api.test/prefix"},
      {"https://api.test", false, "https://api.test"},
      // Nothing to connect to: the failure a request to it would give.
      {"///", false, "cannot connect to Orv API at "},
      {"", false, "cannot connect to Orv API at "},
      {" https://x/ ", false, invalid + " https://x/ " + tail},
      {"ftp://files/", true, invalid + "ftp://files/" + tail},
      {"example.com/", false, invalid + "example.com/" + tail},
      {"https://api.test/?x=1", false, invalid + "https://api.test/?x=1" + tail},
      {"https://api.test/\x1b[2J", false, invalid + "https://api.test/\xef\xbf\xbd[2J" + tail},
  };
  for (const auto& c : cases) {
    bool factoryCalled = false;
    auto client = api::Client::New(c.base, "tok", c.allow, [&]() -> errs::Result<std::unique_ptr<net::Transport>> {
      // Records any call, so the check below proves New builds no transport.
      factoryCalled = true;
      return errs::fail("unused");
    });
    EXPECT_FALSE(factoryCalled) << c.base;
    // Compares either the trimmed address or the whole error text with want, so one field covers
    // both outcomes.
    EXPECT_EQ(client ? client->baseURL() : client.error().text(), c.want) << c.base;
  }
}

// One client call and the single request it should send: method, full URL, and JSON body or none.
struct FormCase {
  const char* name;
  std::function<void(api::Client&)> call;
  std::string method;
  std::string url;
  std::optional<std::string> body;
};

TEST(ClientRequests, FormsPathsQueriesHeadersAndBodies) {
  // Path segments percent-encode reserved characters and spaces and keep the unreserved ones. "."
  // and ".." are encoded as %2E so they cannot act as dot segments, while "..." stays as it is.
  // Query values also encode "&", "=", "+" and non-ASCII as UTF-8 bytes. JSON bodies escape "<",
  // "&" and ">", keep the line separator as an escape, and replace an invalid byte. Import keys
  // come out in byte order, and the later duplicate "b" wins.
  const FormCase cases[] = {
      {"projects", [](api::Client& c) { (void)c.ListProjects(); }, "GET", "https://api.test/pre/api/v1/projects",
       std::nullopt},
      {"envs with reserved characters", [](api::Client& c) { (void)c.ListEnvs("a/b?c#d%e f"); }, "GET",
       "https://api.test/pre/api/v1/projects/a%2Fb%3Fc%23d%25e%20f/envs", std::nullopt},
      {"unreserved kept", [](api::Client& c) { (void)c.ListEnvs("Az09-._~"); }, "GET",
       "https://api.test/pre/api/v1/projects/Az09-._~/envs", std::nullopt},
      {"dot segments are no segments", [](api::Client& c) { (void)c.ListEnvs(".."); }, "GET",
       "https://api.test/pre/api/v1/projects/%2E%2E/envs", std::nullopt},
      {"a dot", [](api::Client& c) { (void)c.SetSecret(".", "dev", "..", "v"); }, "PUT",
       "https://api.test/pre/api/v1/projects/%2E/secrets/%2E%2E", R"({"env":"dev","value":"v"})"},
      {"dots among other characters", [](api::Client& c) { (void)c.ListEnvs("..."); }, "GET",
       "https://api.test/pre/api/v1/projects/.../envs", std::nullopt},
      {"keys", [](api::Client& c) { (void)c.ListKeys("p1", "a b&c=d+é"); }, "GET",
       "https://api.test/pre/api/v1/projects/p1/secrets?env=a%20b%26c%3Dd%2B%C3%A9", std::nullopt},
      {"export", [](api::Client& c) { (void)c.ExportSecrets("p1", "dev&format=json", "dotenv"); }, "GET",
       "https://api.test/pre/api/v1/projects/p1/secrets/export?env=dev%26format%3Djson&format=dotenv", std::nullopt},
      {"set", [](api::Client& c) { (void)c.SetSecret("p/1", "dev", "A/B?", "v<&>\u2028\n\xff"); }, "PUT",
       "https://api.test/pre/api/v1/projects/p%2F1/secrets/A%2FB%3F",
       R"({"env":"dev","value":"v\u003c\u0026\u003e\u2028\n\ufffd"})"},
      {"import", [](api::Client& c) { (void)c.ImportSecrets("p1", "dev", Refs{{"b", "1"}, {"a", "1"}, {"B", "x"}, {"é", "e"}, {"b", "2"}}); },
       "POST", "https://api.test/pre/api/v1/projects/p1/secrets/import",
       R"({"env":"dev","secrets":{"B":"x","a":"1","b":"2","é":"e"}})"},
      {"import of nothing", [](api::Client& c) { (void)c.ImportSecrets("p1", "dev", {}); }, "POST",
       "https://api.test/pre/api/v1/projects/p1/secrets/import", R"({"env":"dev","secrets":{}})"},
      {"revoke", [](api::Client& c) { (void)c.RevokeCurrentSession(); }, "DELETE",
       "https://api.test/pre/api/v1/auth/sessions/current", std::nullopt},
  };
  // Every case runs with a token and with an empty one. The empty token must produce no
  // Authorization header at all.
  for (const bool withToken : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (withToken ? " with token" : " without token"));
      auto service = std::make_shared<FakeService>();
      service->reply(c.method, c.url, 200, "{}");
      // The base's trailing slash is trimmed, and "/api/v1" follows it in every URL expected
      // above.
      auto client = support::clientOf(service, "https://api.test/pre/", withToken ? "t0k en" : "");
      c.call(client);
      ASSERT_EQ(service->requests.size(), 1u);
      const auto& r = service->requests[0];
      EXPECT_EQ(r.method, c.method);
      EXPECT_EQ(r.url, c.url);
      EXPECT_EQ(r.body, c.body);
      std::string want;
      // A token containing a space is sent verbatim. Content-Type appears only when there is a
      // body.
      if (withToken) want += "Authorization: Bearer t0k en\n";
      if (c.body) want += "Content-Type: application/json\n";
      EXPECT_EQ(headerDump(r), want);
    }
  }
}

TEST(ClientRequests, TransportIsMadeOnceOnFirstRequest) {
  auto service = std::make_shared<FakeService>();
  auto client = support::clientOf(service);
  // Making the client builds no transport.
  EXPECT_EQ(service->transportsMade, 0);
  service->reply("GET", kAPI + "/projects", 200, "{}");
  service->reply("GET", kAPI + "/projects/p/envs", 200, "{}");
  ASSERT_TRUE(client.ListProjects());
  ASSERT_TRUE(client.ListEnvs("p"));
  // Two requests share one transport.
  EXPECT_EQ(service->transportsMade, 1);

  // New succeeds even though this factory can only fail, because the factory is not called until a
  // request is made.
  auto broken = api::Client::New("https://x", "t", false, []() -> errs::Result<std::unique_ptr<net::Transport>> {
    return errs::fail("cannot load libcurl.so.4: not found");
  });
  ASSERT_TRUE(broken);
  auto res = broken->ListProjects();
  ASSERT_FALSE(res);
  // The factory's error text reaches the caller unchanged.
  EXPECT_EQ(res.error().text(), "cannot load libcurl.so.4: not found");
}

TEST(ClientRequests, TokenWithControlCharacterNeverReachesTheTransport) {
  // Newline, carriage return, an embedded NUL and DEL. The length argument keeps the NUL, which
  // the pointer-only constructor would stop at.
  for (const std::string& token : {std::string("tok\nX-Evil: 1"), std::string("tok\r"), std::string("to\0k", 4), std::string("\x7f")}) {
    auto service = std::make_shared<FakeService>();
    auto client = support::clientOf(service, "https://api.test//", token);
    auto res = client.ListProjects();
    ASSERT_FALSE(res);
    // The bad token is reported as the cannot-connect failure naming the trimmed base, and nothing
    // is sent.
    EXPECT_EQ(res.error().text(), "cannot connect to Orv API at https://api.test");
    EXPECT_TRUE(service->requests.empty());
  }
}

TEST(ClientRequests, TransportFailures) {
  struct Case {
    net::TransportError error;
    std::string want;
  };
  // A connect failure is replaced by the generic message naming the trimmed base. An invalid-URL
  // failure keeps the transport's own text. Neither keeps a cause.
  const Case cases[] = {
      {{Kind::Connect, "Could not connect to server"}, "cannot connect to Orv API at https://api.test/pre"},
      {{Kind::InvalidURL, "parse \"https://a b\": Bad URL"}, "parse \"https://a b\": Bad URL"},
  };
  for (const auto& c : cases) {
    auto service = std::make_shared<FakeService>();
    service->fail("GET", "https://api.test/pre/api/v1/projects", c.error);
    auto client = support::clientOf(service, "https://api.test/pre/");
    auto res = client.ListProjects();
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().text(), c.want);
    EXPECT_EQ(res.error().cause(), nullptr);
  }
}

TEST(ClientRequests, EmptyBaseReportsCannotConnectToNothing) {
  // Nothing is sent: the failure is the one a request to nowhere would give.
  for (const char* base : {"", "/", "///"}) {
    // Even "/" trims to nothing, and New refuses it before any request.
    auto c = api::Client::New(base, "tok", false, support::transportTo(std::make_shared<FakeService>()));
    ASSERT_FALSE(c) << base;
    EXPECT_EQ(c.error().text(), "cannot connect to Orv API at ") << base;
  }
}

// A reply's status and body, with the code and message the APIError should carry.
struct StatusCase {
  long status;
  std::string body;
  std::string code, message;
};

TEST(ClientStatus, NonSuccessStatusesBecomeAPIErrors) {
  // Code and message are taken only from JSON string values, with field names matched regardless
  // of case. Only the first JSON value is read. Non-objects, cut-off JSON and empty bodies leave
  // both fields empty, and escapes are decoded. Statuses of 3xx and below 200 fail just like 4xx
  // and 5xx.
  const StatusCase cases[] = {
      {502, "<html><body>Bad gateway</body></html>", "", ""},
      {403, R"({"error":"forbidden","message":"no access"})", "forbidden", "no access"},
      {400, R"({"error":1,"message":"m"})", "", "m"},
      {400, R"({"error":"e","message":["x"]})", "e", ""},
      {404, R"({"error":"nf"} trailing {"error":"other"})", "nf", ""},
      {409, R"({"ERROR":"conflict","Message":"taken","extra":{"a":[1]}})", "conflict", "taken"},
      {500, "", "", ""},
      {401, "[1,2]", "", ""},
      {422, R"({"error":"e","message":)", "", ""},
      {500, R"({"error":null,"message":"m\u003c"})", "", "m<"},
      {304, "", "", ""},
      {300, R"({"error":"multiple"})", "multiple", ""},
      {199, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    auto service = std::make_shared<FakeService>();
    service->reply("PUT", kAPI + "/projects/p/secrets/K", c.status, c.body);
    auto client = support::clientOf(service);
    auto res = client.SetSecret("p", "dev", "K", "v");
    ASSERT_FALSE(res);
    const auto* apiErr = res.error().as<api::APIError>();
    ASSERT_NE(apiErr, nullptr);
    EXPECT_EQ(apiErr->StatusCode, c.status);
    EXPECT_EQ(apiErr->Code, c.code);
    EXPECT_EQ(apiErr->Message, c.message);
    // Empty fields still keep the parentheses and colon, for example "API error 502 (): ".
    EXPECT_EQ(res.error().text(), "API error " + std::to_string(c.status) + " (" + c.code + "): " + c.message);
  }
}

TEST(ClientStatus, EverySuccessStatusSucceedsWithTheBodyUnread) {
  // The whole 200..299 range succeeds, 299 included.
  for (const long status : {200L, 201L, 204L, 299L}) {
    auto service = std::make_shared<FakeService>();
    // A body that is not JSON is accepted, so neither call parses a successful reply.
    service->reply("PUT", kAPI + "/projects/p/secrets/K", status, status == 204 ? "" : "not json at all");
    service->reply("DELETE", kAPI + "/auth/sessions/current", status, "");
    auto client = support::clientOf(service);
    EXPECT_TRUE(client.SetSecret("p", "dev", "K", "v")) << status;
    EXPECT_TRUE(client.RevokeCurrentSession()) << status;
  }
}

TEST(ClientStatus, RevokeAnsweredWith401) {
  auto service = std::make_shared<FakeService>();
  service->reply("DELETE", kAPI + "/auth/sessions/current", 401, R"({"error":"unauthorized","message":"invalid token"})");
  auto client = support::clientOf(service);
  // A 401 on revoke is still an APIError, not a success.
  auto res = client.RevokeCurrentSession();
  ASSERT_FALSE(res);
  ASSERT_NE(res.error().as<api::APIError>(), nullptr);
  EXPECT_EQ(res.error().as<api::APIError>()->StatusCode, 401);
  EXPECT_EQ(res.error().text(), "API error 401 (unauthorized): invalid token");
}

// An env list rendered for comparison: "name=count;..." or "FAIL".
std::string envs(const std::string& body) {
  // A fresh service and client per body, so no registration leaks between cases.
  auto service = std::make_shared<FakeService>();
  service->reply("GET", kAPI + "/projects/p/envs", 200, body);
  auto client = support::clientOf(service);
  auto res = client.ListEnvs("p");
  if (!res) return "FAIL";
  std::string s;
  for (const auto& e : *res) s += e.Name + "=" + std::to_string(e.SecretsCount) + ";";
  return s;
}

TEST(ClientDecode, EnvListRules) {
  // A missing or null list is empty, and missing or null fields take zero values. Counts cover the
  // full signed 64-bit range, while anything beyond it, any fraction or exponent form, and strings
  // fail. Wrong types for the list or its elements fail. Only the first JSON value is read, but a
  // value cut short fails. Invalid bytes and lone surrogates become replacement characters, while
  // a surrogate pair joins. With duplicate names in any case, the later one wins.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", ""},
      {"null", ""},
      {R"({"envs":null})", ""},
      {R"({"envs":[]})", ""},
      {R"({"envs":[{"name":"dev","secretCount":3},{"name":"prod","secretCount":0}],"extra":[1,{}]})",
       "dev=3;prod=0;"},
      {R"({"ENVS":[{"NAME":"dev","SecretCount":3}]})", "dev=3;"},
      {R"({"envs":[{"name":"dev"}]})", "dev=0;"},
      {R"({"envs":[{"name":null,"secretCount":null}]})", "=0;"},
      {R"({"envs":[null]})", "=0;"},
      {R"({"envs":[{"name":"dev","secretCount":9223372036854775807}]})", "dev=9223372036854775807;"},
      {R"({"envs":[{"name":"dev","secretCount":-9223372036854775808}]})", "dev=-9223372036854775808;"},
      {R"({"envs":[{"name":"dev","secretCount":-0}]})", "dev=0;"},
      {R"({"envs":[{"name":"dev","secretCount":9223372036854775808}]})", "FAIL"},
      {R"({"envs":[{"name":"dev","secretCount":-9223372036854775809}]})", "FAIL"},
      {R"({"envs":[{"name":"dev","secretCount":1.5}]})", "FAIL"},
      {R"({"envs":[{"name":"dev","secretCount":1.0}]})", "FAIL"},
      {R"({"envs":[{"name":"dev","secretCount":1e2}]})", "FAIL"},
      {R"({"envs":[{"name":"dev","secretCount":"3"}]})", "FAIL"},
      {R"({"envs":[{"name":5}]})", "FAIL"},
      {R"({"envs":[{"name":true}]})", "FAIL"},
      {R"({"envs":[1]})", "FAIL"},
      {R"({"envs":{}})", "FAIL"},
      {R"({"envs":"dev"})", "FAIL"},
      {"[]", "FAIL"},
      {"\"x\"", "FAIL"},
      {R"({"envs":[{"name":"a"}]} and then anything {)", "a=0;"},
      {R"(  {"envs":[{"name":"a"}]}{"envs":[{"name":"b"}]})", "a=0;"},
      {R"({"envs":[{"name":"a"})", "FAIL"},
      {"{\"envs\":[{\"name\":\"d\xffv\"}]}", "d\xEF\xBF\xBDv=0;"},
      {R"({"envs":[{"name":"\ud800x\udc00"}]})", "\xEF\xBF\xBDx\xEF\xBF\xBD=0;"},
      {R"({"envs":[{"name":"\ud83d\ude00 \"\\"}]})", "\xF0\x9F\x98\x80 \"\\=0;"},
      {R"({"envs":[{"name":"a","secretCount":1,"secretcount":2}]})", "a=2;"},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(envs(body), want) << body;
}

// A key list rendered for comparison: "key@env;..." or "FAIL: message".
std::string keys(const std::string& body) {
  // Failures render as "FAIL: " plus the error text, so cases can check the exact message.
  auto service = std::make_shared<FakeService>();
  service->reply("GET", kAPI + "/projects/p/secrets?env=dev", 200, body);
  auto client = support::clientOf(service);
  auto res = client.ListKeys("p", "dev");
  if (!res) return "FAIL: " + res.error().text();
  std::string s;
  for (const auto& k : *res) s += k.Key + "@" + k.Env + ";";
  return s;
}

// Key lists are read straight from the parser where their shape is plain and
// through the document otherwise: both ways follow the same rules.
TEST(ClientDecode, KeyListRules) {
  // Field names match regardless of case, including case folding beyond ASCII. Among duplicates in
  // any case the later one wins, and a later null list empties the result. Unknown and nested
  // fields are ignored. Type errors name the type and field path, such as KeyList.secrets or
  // SecretKey.key.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", ""},
      {"null", ""},
      {R"({"secrets":null})", ""},
      {R"({"secrets":[]})", ""},
      {R"({"n":1,"secrets":[{"key":"A","env":"dev","v":2.5,"x":true},{"env":"e","key":"B"}],"t":"x"})",
       "A@dev;B@e;"},
      {R"({"SECRETS":[{"KEY":"A","Env":"dev"}]})", "A@dev;"},
      {"{\"secrets\":[{\"\xE2\x84\xAA\x65y\":\"K1\",\"\xC5\xBF" "ecret\":\"no\"}]}", "K1@;"},
      {R"({"secrets":[{"key":"a","Key":"b"}]})", "b@;"},
      {R"({"secrets":[{"Key":"b","key":"a"}]})", "a@;"},
      {R"({"secrets":[{"key":"a"}],"Secrets":[{"key":"b"}]})", "b@;"},
      {R"({"Secrets":[{"key":"b"}],"secrets":[{"key":"a"}]})", "a@;"},
      {R"({"secrets":[{"key":"a"}],"secrets":null})", ""},
      {R"({"secrets":[{"key":null,"env":"e"},null,{}]})", "@e;@;@;"},
      {R"({"extra":[1,{"secrets":[]}],"secrets":[{"key":"a","more":{"key":"x"}}]})", "a@;"},
      {R"({"secrets":[{"key":"a"}]} trailing {)", "a@;"},
      {"{\"secrets\":[{\"key\":\"d\xffv\"}]}", "d\xEF\xBF\xBDv@;"},
      {R"({"secrets":[{"key":"\ud800x"}]})", "\xEF\xBF\xBDx@;"},
      {R"({"secrets":[1]})", "FAIL: json: cannot unmarshal number 1 into value of type SecretKey"},
      {R"({"secrets":{}})", "FAIL: json: cannot unmarshal object into KeyList.secrets of type array"},
      {R"({"secrets":[{"key":5}]})", "FAIL: json: cannot unmarshal number 5 into SecretKey.key of type string"},
      {R"({"secrets":[{"env":["x"]}]})", "FAIL: json: cannot unmarshal array into SecretKey.env of type string"},
      {"[]", "FAIL: json: cannot unmarshal array into value of type KeyList"},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(keys(body), want) << body;
  // Cut short: the reader's own failure.
  EXPECT_EQ(keys(R"({"secrets":[{"key":"a"})").rfind("FAIL: parse error", 0), 0u);
}

TEST(ClientDecode, EmptyBodyFailsWithEndOfInput) {
  auto service = std::make_shared<FakeService>();
  service->reply("GET", kAPI + "/projects", 200, "");
  auto client = support::clientOf(service);
  auto res = client.ListProjects();
  ASSERT_FALSE(res);
  // An empty 200 body is a decode failure, not an empty list.
  EXPECT_NE(res.error().text().find("unexpected end of input"), std::string::npos) << res.error().text();
  // The failure is not an APIError, so callers can tell it apart from a refused status.
  EXPECT_EQ(res.error().as<api::APIError>(), nullptr);
}

TEST(ClientDecode, ProjectsKeysAndImportResults) {
  auto service = std::make_shared<FakeService>();
  // A project's Name is read from "slug" while "name" is ignored. Field names match regardless of
  // case.
  service->reply("GET", kAPI + "/projects", 200, R"({"projects":[{"id":"p1","slug":"web","name":"ignored"},{"ID":"p2","Slug":"api"}]})");
  service->reply("GET", kAPI + "/projects/p1/secrets?env=dev", 200, "{\"secrets\":[{\"\xE2\x84\xAA\x65y\":\"K1\",\"ENV\":\"dev\"},{\"key\":\"B\",\"env\":\"dev\"}]}");
  // A 201 counts as success, and an unknown field is ignored.
  service->reply("POST", kAPI + "/projects/p1/secrets/import", 201, R"({"created":2,"updated":1,"unknown":"x"})");
  auto client = support::clientOf(service);

  auto projects = client.ListProjects();
  ASSERT_TRUE(projects);
  ASSERT_EQ(projects->size(), 2u);
  EXPECT_EQ((*projects)[0].ID, "p1");
  EXPECT_EQ((*projects)[0].Name, "web");
  EXPECT_EQ((*projects)[1].ID, "p2");
  EXPECT_EQ((*projects)[1].Name, "api");

  auto keys = client.ListKeys("p1", "dev");
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[0].Key, "K1");  // the Kelvin sign folds to k
  EXPECT_EQ((*keys)[0].Env, "dev");
  EXPECT_EQ((*keys)[1].Key, "B");

  auto imported = client.ImportSecrets("p1", "dev", Refs{{"A", "1"}});
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->Created, 2);
  EXPECT_EQ(imported->Updated, 1);

  // Registering the route again changes its reply. A count sent as a string fails the import.
  service->reply("POST", kAPI + "/projects/p1/secrets/import", 200, R"({"created":"2"})");
  EXPECT_FALSE(client.ImportSecrets("p1", "dev", Refs{{"A", "1"}}));
}

TEST(ClientExport, ReturnsTheBodyByteForByte) {
  // A CRLF body, an empty one, and one with a NUL and an invalid byte all come back byte for byte,
  // with none of the replacement that JSON strings get. The length argument keeps the NUL.
  const std::string bodies[] = {"A=1\nB=2\n", "A=1\r\nB=2", "", std::string("X=\0\xff\n", 5)};
  for (const auto& body : bodies) {
    auto service = std::make_shared<FakeService>();
    service->reply("GET", kAPI + "/projects/p/secrets/export?env=dev&format=dotenv", 200, body);
    auto client = support::clientOf(service);
    auto res = client.ExportSecrets("p", "dev", "dotenv");
    ASSERT_TRUE(res);
    EXPECT_EQ(*res, body);
  }
}

TEST(ClientExport, BodyCutShort) {
  // The read failure is returned, even where what arrived parses, and even
  // by set, which reads nothing of the body: a reply cut short is no word
  // that the value was stored. A failed status still reads what did arrive.
  auto service = std::make_shared<FakeService>();
  // Part of the body arrives with a 200, then the read fails.
  service->fail("GET", kAPI + "/projects/p/secrets/export?env=dev&format=dotenv",
                {Kind::BodyRead, "transfer closed with 5 bytes remaining to read", 200, "A=1\nB="});
  service->fail("GET", kAPI + "/projects/p/envs",
                {Kind::BodyRead, "transfer closed with 5 bytes remaining to read", 200, R"({"envs":[{"na)"});
  // Even an empty 204 with a failed read makes the set fail.
  service->fail("PUT", kAPI + "/projects/p/secrets/K", {Kind::BodyRead, "connection reset", 204, ""});
  // A failed status whose partial body still holds a whole error object.
  service->fail("GET", kAPI + "/projects/p/secrets/export?env=dev&format=json",
                {Kind::BodyRead, "connection reset", 500, R"({"error":"boom","message":"m"})"});
  auto client = support::clientOf(service);

  auto exported = client.ExportSecrets("p", "dev", "dotenv");
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().text(), "transfer closed with 5 bytes remaining to read");

  auto cut = client.ListEnvs("p");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text(), "transfer closed with 5 bytes remaining to read");

  // Registering the route again replaces the earlier failure for later calls.
  service->fail("GET", kAPI + "/projects/p/envs", {Kind::BodyRead, "connection reset", 200, R"({"envs":[{"name":"a"}]})"});
  auto parses = client.ListEnvs("p");  // a whole value arrived, but not the whole body
  ASSERT_FALSE(parses);
  EXPECT_EQ(parses.error().text(), "connection reset");

  auto set = client.SetSecret("p", "dev", "K", "v");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text(), "connection reset");

  auto failed = client.ExportSecrets("p", "dev", "json");
  ASSERT_FALSE(failed);
  // The status error, decoded from what arrived, is reported instead of the read failure.
  EXPECT_EQ(failed.error().text(), "API error 500 (boom): m");
}

}  // namespace
