// orv-devserver over real HTTP: what the client relies on from the service.
#include <httplib.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/harness.h"

namespace {

using nlohmann::json;

const char* kSeed = R"({
  "projects": [
    {"id": "p1", "slug": "web", "envs": [
      {"name": "development", "secrets": {"ZED": "z", "ALPHA": "a", "MID": "m"}},
      {"name": "staging", "secrets": {}}
    ]},
    {"id": "a/b?c", "slug": "odd", "envs": [{"name": "x&y=z", "secrets": {"K": "v"}}]},
    {"id": "p2", "slug": "team", "members": ["bob"], "envs": [{"name": "prod", "secrets": {"S": "s"}}]}
  ],
  "tokens": [
    {"token": "tok-rw"},
    {"token": "tok-ro", "readOnly": true},
    {"token": "tok-bob", "user": "bob"}
  ]
})";

httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

json body(const httplib::Result& r) { return json::parse(r->body); }

class DevServerTest : public ::testing::Test {
 protected:
  DevServerTest() : server(kSeed), http("127.0.0.1", server.port()) {}
  // Every test ends with a clean shutdown: no crash, no sanitizer report.
  void TearDown() override {
    auto end = server.stop();
    EXPECT_EQ(end.status, 0) << server.log();
  }
  e2e::DevServer server;
  httplib::Client http;
};

TEST_F(DevServerTest, ListsWhatTheTokensUserMaySee) {
  auto r = http.Get("/api/v1/projects", bearer("tok-rw"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(body(r), json::parse(R"({"projects":[{"id":"p1","slug":"web"},{"id":"a/b?c","slug":"odd"}]})"));

  r = http.Get("/api/v1/projects", bearer("tok-bob"));
  EXPECT_EQ(body(r), json::parse(R"({"projects":[{"id":"p2","slug":"team"}]})"));
  // Another user's project does not exist for this token.
  EXPECT_EQ(http.Get("/api/v1/projects/p2/envs", bearer("tok-rw"))->status, 404);

  r = http.Get("/api/v1/projects/p1/envs", bearer("tok-ro"));
  EXPECT_EQ(body(r), json::parse(R"({"envs":[{"name":"development","secretCount":3},{"name":"staging","secretCount":0}]})"));

  // Names in the order they were created, not sorted.
  r = http.Get("/api/v1/projects/p1/secrets?env=development", bearer("tok-rw"));
  EXPECT_EQ(body(r), json::parse(R"({"secrets":[{"key":"ZED","env":"development"},{"key":"ALPHA","env":"development"},{"key":"MID","env":"development"}]})"));

  // Percent-encoded reserved characters stay inside their segment or value.
  r = http.Get("/api/v1/projects/a%2Fb%3Fc/secrets?env=x%26y%3Dz", bearer("tok-rw"));
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(body(r), json::parse(R"({"secrets":[{"key":"K","env":"x&y=z"}]})"));
  r = http.Get("/api/v1/projects/a%2Fb%3Fc/secrets/export?env=x%26y%3Dz&format=json", bearer("tok-rw"));
  EXPECT_EQ(body(r), json::parse(R"({"K":"v"})"));

  EXPECT_EQ(http.Get("/api/v1/projects/nope/envs", bearer("tok-rw"))->status, 404);
  EXPECT_EQ(http.Get("/api/v1/projects/p1/secrets?env=nope", bearer("tok-rw"))->status, 404);
}

TEST_F(DevServerTest, SetAndImportChangeTheStoredSecrets) {
  auto r = http.Put("/api/v1/projects/p1/secrets/NEW%20ONE", bearer("tok-rw"),
                    R"({"env":"development","value":"v1"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status / 100, 2) << r->body;
  r = http.Put("/api/v1/projects/p1/secrets/ZED", bearer("tok-rw"), R"({"env":"development","value":"z2"})",
               "application/json");
  EXPECT_EQ(r->status / 100, 2) << r->body;

  r = http.Post("/api/v1/projects/p1/secrets/import", bearer("tok-rw"),
                R"({"env":"development","secrets":{"ALPHA":"a2","MID":"m","B":"b","":"empty name"}})",
                "application/json");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(body(r), json::parse(R"({"created":2,"updated":2})"));

  using Secrets = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(server.secrets("p1", "development"),
            (Secrets{{"ZED", "z2"}, {"ALPHA", "a2"}, {"MID", "m"}, {"NEW ONE", "v1"}, {"B", "b"}, {"", "empty name"}}));

  r = http.Post("/api/v1/projects/p1/secrets/import", bearer("tok-rw"), R"({"env":"staging","secrets":{}})",
                "application/json");
  EXPECT_EQ(body(r), json::parse(R"({"created":0,"updated":0})"));

  r = http.Get("/api/v1/projects/p1/secrets/export?env=development&format=json", bearer("tok-rw"));
  EXPECT_EQ(body(r), json::parse(R"({"ZED":"z2","ALPHA":"a2","MID":"m","NEW ONE":"v1","B":"b","":"empty name"})"));

  // The state survives a restart on the same state file.
  const std::string saved = server.state().dump();
  server.stop();
  e2e::TempDir dir;
  e2e::writeFile(dir.path() + "/state.json", saved);
  e2e::DevServer again("{}", {"--state", dir.path() + "/state.json"});
  EXPECT_EQ(again.secrets("p1", "development").size(), 6u);
}

TEST_F(DevServerTest, ChecksTokensAndPermissions) {
  struct Case {
    const char* method;
    const char* path;
    const char* token;
    int status;
  };
  const std::string setBody = R"({"env":"development","value":"x"})";
  const std::string importBody = R"({"env":"development","secrets":{"A":"1"}})";
  const Case cases[] = {
      {"GET", "/api/v1/projects", nullptr, 401},
      {"GET", "/api/v1/projects", "wrong", 401},
      {"GET", "/api/v1/projects/p1/envs", "", 401},
      {"PUT", "/api/v1/projects/p1/secrets/A", nullptr, 401},
      {"DELETE", "/api/v1/auth/sessions/current", "wrong", 401},
      {"GET", "/api/v1/projects/p1/secrets/export?env=development&format=dotenv", "tok-ro", 200},
      {"PUT", "/api/v1/projects/p1/secrets/A", "tok-ro", 403},
      {"POST", "/api/v1/projects/p1/secrets/import", "tok-ro", 403},
  };
  for (const auto& c : cases) {
    httplib::Headers h;
    if (c.token) h = bearer(c.token);
    const std::string m = c.method;
    httplib::Result r = m == "GET"      ? http.Get(c.path, h)
                        : m == "PUT"    ? http.Put(c.path, h, setBody, "application/json")
                        : m == "POST"   ? http.Post(c.path, h, importBody, "application/json")
                                        : http.Delete(c.path, h);
    ASSERT_TRUE(r) << c.method << " " << c.path;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path << " token=" << (c.token ? c.token : "(none)");
    if (c.status >= 400) {
      auto b = json::parse(r->body, nullptr, false);
      EXPECT_TRUE(b.is_object() && b["error"].is_string() && b["message"].is_string()) << r->body;
    }
  }
  EXPECT_EQ(server.secrets("p1", "development").size(), 3u);

  // Revoking ends exactly the presented session; a read-only token may log out too.
  EXPECT_EQ(http.Delete("/api/v1/auth/sessions/current", bearer("tok-ro"))->status / 100, 2);
  EXPECT_EQ(http.Get("/api/v1/projects", bearer("tok-ro"))->status, 401);
  EXPECT_EQ(http.Get("/api/v1/projects", bearer("tok-rw"))->status, 200);
}

TEST_F(DevServerTest, RefusesBadInputWithJsonErrors) {
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    int status;
  };
  const std::string big(9 * 1024 * 1024, ' ');
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const Case cases[] = {
      {"PUT", "/api/v1/projects/p1/secrets/A", "{\"env\":", 400},
      {"PUT", "/api/v1/projects/p1/secrets/A", "", 400},
      {"PUT", "/api/v1/projects/p1/secrets/A", "[1]", 400},
      {"PUT", "/api/v1/projects/p1/secrets/A", deep, 400},
      {"PUT", "/api/v1/projects/p1/secrets/A", R"({"env":"development","value":5})", 400},
      {"PUT", "/api/v1/projects/p1/secrets/A", R"({"env":"development"})", 400},
      {"PUT", "/api/v1/projects/p1/secrets/A", R"({"env":null,"value":"x"})", 400},
      {"PUT", "/api/v1/projects/p1/secrets/A", R"({"env":"nope","value":"x"})", 404},
      {"PUT", "/api/v1/projects/nope/secrets/A", R"({"env":"development","value":"x"})", 404},
      // Names that no .env line could carry back.
      {"PUT", "/api/v1/projects/p1/secrets/A%3DB", R"({"env":"development","value":"x"})", 400},
      {"PUT", "/api/v1/projects/p1/secrets/A%0AB", R"({"env":"development","value":"x"})", 400},
      {"PUT", "/api/v1/projects/p1/secrets/%20A", R"({"env":"development","value":"x"})", 400},
      {"PUT", "/api/v1/projects/p1/secrets/%23A", R"({"env":"development","value":"x"})", 400},
      {"PUT", "/api/v1/projects/p1/secrets/%FF", R"({"env":"development","value":"x"})", 400},
      {"PUT", "/api/v1/projects/p1/secrets/A%zz", R"({"env":"development","value":"x"})", 400},
      {"POST", "/api/v1/projects/p1/secrets/import", R"({"env":"development","secrets":[]})", 400},
      {"POST", "/api/v1/projects/p1/secrets/import", R"({"env":"development","secrets":{"A":1}})", 400},
      {"POST", "/api/v1/projects/p1/secrets/import", R"({"env":"development","secrets":{"A":"1","B=":"2"}})", 400},
      {"POST", "/api/v1/projects/p1/secrets/import", R"({"env":"development"})", 400},
      {"POST", "/api/v1/projects/p1/secrets/import", big, 413},
      {"GET", "/api/v1/projects/p1/secrets", "", 400},
      {"GET", "/api/v1/projects/p1/secrets/export?env=development&format=yaml", "", 400},
      {"GET", "/api/v1/nothing", "", 404},
      {"POST", "/api/v1/projects", "{}", 405},
  };
  for (const auto& c : cases) {
    const std::string m = c.method;
    httplib::Result r = m == "GET"   ? http.Get(c.path, bearer("tok-rw"))
                        : m == "PUT" ? http.Put(c.path, bearer("tok-rw"), c.body, "application/json")
                                     : http.Post(c.path, bearer("tok-rw"), c.body, "application/json");
    ASSERT_TRUE(r) << c.method << " " << c.path;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path << " " << c.body.substr(0, 80);
    auto b = json::parse(r->body, nullptr, false);
    EXPECT_TRUE(b.is_object() && b["error"].is_string() && b["message"].is_string()) << r->body;
  }
  // Nothing was stored, and the server is still serving.
  EXPECT_EQ(server.secrets("p1", "development").size(), 3u);
  EXPECT_EQ(http.Get("/api/v1/projects", bearer("tok-rw"))->status, 200);
}

// ---- the dotenv export read back with the client's .env rules -------------------

// Length of the Unicode white-space character at s[i..] (or ending at s[..i) when
// backwards), 0 when there is none.
size_t spaceAt(const std::string& s, size_t i, bool backwards) {
  static const std::vector<std::string> spaces = {
      "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
      "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
      "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (const auto& sp : spaces) {
    if (backwards ? (i >= sp.size() && s.compare(i - sp.size(), sp.size(), sp) == 0)
                  : s.compare(i, sp.size(), sp) == 0)
      return sp.size();
  }
  return 0;
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e)
    if (size_t n = spaceAt(s, b, false)) b += n; else break;
  while (e > b)
    if (size_t n = spaceAt(s, e, true)) e -= n; else break;
  return s.substr(b, e - b);
}

std::vector<std::pair<std::string, std::string>> readDotenv(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == value.back() && (value.front() == '"' || value.front() == '\''))
      value = value.substr(1, value.size() - 2);
    out.emplace_back(key, value);
  }
  return out;
}

TEST_F(DevServerTest, DotenvExportReadsBackToTheSameValues) {
  const std::vector<std::string> values = {
      "plain", "", "with space", " lead", "trail ", "\t tabs \t", "\"quoted\"", "'single'", "\"", "'",
      "\"\"", "''", "\"mixed'", "'mixed\"", "\" half", "half \"", "a\\nb", "x=y=z", "# not a comment",
      "v # not a comment", "\xC2\xA0nbsp\xC2\xA0", "\xE3\x80\x80ideographic", "\xC3\xBCml\xC3\xA4ut",
      "a\rb", "ends in cr\r", "\r", "=", "\" \"", "  \"  ",
  };
  json secrets = json::object();
  std::vector<std::pair<std::string, std::string>> want;
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string key = "K" + std::to_string(i);
    secrets[key] = values[i];
    want.emplace_back(key, values[i]);
  }
  std::sort(want.begin(), want.end());  // the import body's order
  auto r = http.Post("/api/v1/projects/p1/secrets/import", bearer("tok-rw"),
                     json{{"env", "staging"}, {"secrets", secrets}}.dump(), "application/json");
  ASSERT_EQ(r->status, 200) << r->body;

  r = http.Get("/api/v1/projects/p1/secrets/export?env=staging&format=dotenv", bearer("tok-rw"));
  ASSERT_EQ(r->status, 200);
  auto got = readDotenv(r->body);
  ASSERT_EQ(got.size(), want.size()) << r->body;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].first, want[i].first);
    EXPECT_EQ(got[i].second, want[i].second) << "key " << want[i].first << " exported as line "
                                             << ::testing::PrintToString(r->body);
  }
}

TEST_F(DevServerTest, DotenvExportNeverTurnsAValueIntoOtherLines) {
  auto r = http.Post("/api/v1/projects/p1/secrets/import", bearer("tok-rw"),
                     R"({"env":"staging","secrets":{"A":"1","PEM":"line1\nB=injected\n","C":"3"}})",
                     "application/json");
  ASSERT_EQ(r->status, 200) << r->body;
  r = http.Get("/api/v1/projects/p1/secrets/export?env=staging&format=dotenv", bearer("tok-rw"));
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(readDotenv(r->body), (Pairs{{"A", "1"}, {"C", "3"}})) << r->body;
  // The json export carries every value as it is.
  r = http.Get("/api/v1/projects/p1/secrets/export?env=staging&format=json", bearer("tok-rw"));
  EXPECT_EQ(body(r)["PEM"], "line1\nB=injected\n");
}

// ---- browser sign-in ---------------------------------------------------------------

TEST_F(DevServerTest, SignInAcceptsOnlyTheLoopbackCallback) {
  const char* bad[] = {
      "",
      "https://127.0.0.1:4000/callback",
      "http://localhost:4000/callback",
      "http://127.0.0.2:4000/callback",
      "http://127.0.0.1/callback",
      "http://127.0.0.1:0/callback",
      "http://127.0.0.1:65536/callback",
      "http://127.0.0.1:4000/callback/x",
      "http://127.0.0.1:4000/callback?x=1",
      "http://127.0.0.1:4000@evil.example/callback",
      "http://evil.example/?http://127.0.0.1:4000/callback",
  };
  for (const char* redirect : bad) {
    auto r = http.Get("/api/v1/auth/cli-callback?redirect=" + httplib::detail::encode_query_param(redirect));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << redirect;
    EXPECT_FALSE(r->has_header("Location")) << redirect;
  }

  // The page asks for approval; approving issues a working token.
  const std::string cb = "http://127.0.0.1:4000/callback";
  auto page = http.Get("/api/v1/auth/cli-callback?redirect=" + cb);
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<form method=\"post\""), std::string::npos) << page->body;
  const size_t tokensBefore = server.state()["tokens"].size();

  auto r = http.Post("/api/v1/auth/cli-callback?redirect=" + cb, "", "application/x-www-form-urlencoded");
  ASSERT_EQ(r->status / 100, 3);
  const std::string loc = r->get_header_value("Location");
  ASSERT_EQ(loc.rfind(cb + "?token=", 0), 0u) << loc;
  const std::string token = loc.substr(cb.size() + 7);
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(server.state()["tokens"].size(), tokensBefore + 1);
  EXPECT_EQ(http.Get("/api/v1/projects", bearer(token))->status, 200);
  r = http.Put("/api/v1/projects/p1/secrets/T", bearer(token), R"({"env":"staging","value":"x"})", "application/json");
  EXPECT_EQ(r->status / 100, 2);

  // Neither tokens nor secret values end up in the log.
  const std::string log = server.log();
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find("tok-rw"), std::string::npos);
  EXPECT_NE(log.find("/api/v1/projects"), std::string::npos) << log;
}

TEST(DevServerAutoApprove, RedirectsAtOnceAndStopsCleanly) {
  e2e::DevServer server("{}", {"--auto-approve"});
  httplib::Client http("127.0.0.1", server.port());
  auto r = http.Get("/api/v1/auth/cli-callback?redirect=http://127.0.0.1:1234/callback");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location").rfind("http://127.0.0.1:1234/callback?token=", 0), 0u);
  EXPECT_EQ(http.Get("/api/v1/auth/cli-callback?redirect=http://127.0.0.1:1234/elsewhere")->status, 400);

  const auto t0 = std::chrono::steady_clock::now();
  auto end = server.stop();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.signal, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST(DevServerFaults, AnswersWhatTheFaultFileSaysUntilItIsEmptied) {
  e2e::TempDir dir;
  const std::string fault = dir.path("fault");
  e2e::DevServer server(kSeed, {"--fault-file", fault});
  httplib::Client http("127.0.0.1", server.port());
  const std::string path = "/api/v1/projects/p1/secrets/export?env=development&format=json";
  EXPECT_EQ(http.Get(path, bearer("tok-rw"))->status, 200);  // no file: the usual answers
  for (int status : {503, 429, 401, 404}) {
    dir.write("fault", std::to_string(status) + "\n");
    auto r = http.Get(path, bearer("tok-rw"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(body(r)["error"], "injected_fault");
  }
  dir.write("fault", "");
  EXPECT_EQ(http.Get(path, bearer("tok-rw"))->status, 200);
}

TEST(DevServerStartup, DemoDataAndBrokenSeeds) {
  e2e::DevServer demo("{}", {"--seed", "demo", "--auto-approve"});
  httplib::Client http("127.0.0.1", demo.port());
  auto r = http.Get("/api/v1/auth/cli-callback?redirect=http://127.0.0.1:9/callback");
  ASSERT_EQ(r->status, 302);
  const std::string loc = r->get_header_value("Location");
  const std::string token = loc.substr(loc.find("token=") + 6);
  r = http.Get("/api/v1/projects", bearer(token));
  ASSERT_EQ(r->status, 200);
  EXPECT_FALSE(body(r)["projects"].empty());

  const std::string program = std::getenv("ORV_DEVSERVER") ? std::getenv("ORV_DEVSERVER") : ORV_DEVSERVER;
  e2e::TempDir dir;
  const std::pair<std::string, std::string> broken[] = {
      {"{", "not valid JSON"},
      {R"({"projects":[{"slug":"x"}]})", "\"id\""},
      {R"({"projects":[{"id":"p","envs":[{"name":"e","secrets":{"A":1}}]}]})", "strings"},
      {R"({"tokens":[{"token":"t","readOnly":"yes"}]})", "readOnly"},
  };
  for (const auto& [seed, mention] : broken) {
    e2e::writeFile(dir.path() + "/seed.json", seed);
    e2e::Process p({program, {"--port", "0", "--seed", dir.path() + "/seed.json"}, {}, "", false, ""});
    auto end = p.wait("", 10000);
    EXPECT_NE(end.status, 0) << seed;
    EXPECT_NE(end.err.find(mention), std::string::npos) << seed << " -> " << end.err;
  }
}

// A second server on a port that is in use stops with a clear message instead
// of sharing the port (and its logins) with the first.
TEST(DevServerStartup, APortInUseIsRefused) {
  e2e::DevServer first("{}");
  const std::string program = std::getenv("ORV_DEVSERVER") ? std::getenv("ORV_DEVSERVER") : ORV_DEVSERVER;
  e2e::Process second({program, {"--port", std::to_string(first.port()), "--seed", "demo"}, {}, "", false, ""});
  auto end = second.wait("", 10000);
  EXPECT_EQ(end.status, 2) << end.err;
  EXPECT_EQ(end.err, "orv-devserver: cannot listen on 127.0.0.1:" + std::to_string(first.port()) +
                         ": the port is already in use (another orv-devserver? stop it, or choose another --port)\n");
  // The first still answers.
  httplib::Client http("127.0.0.1", first.port());
  auto r = http.Get("/api/v1/projects");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
}

}  // namespace
