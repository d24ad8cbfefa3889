/*
 * Drives the envs command against a stubbed HTTP service and checks the plain and coloured
 * listings, how the project file's default environment is marked, the JSON output, and the fatal
 * text for each failure. Before each test the fixture saves a token for kBase. bind writes the
 * project file, and envs scripts the single GET the command makes.
 */
#include <gtest/gtest.h>

#include "support/command_fixture.h"

namespace {

const std::string kBase = "https://api.example.test";

class Envs : public support::CommandTest {
 public:
  void SetUp() override { saveToken("tok-rw", kBase); }
  // The default apiURL ends in a slash while the stubbed path has none, so the request URL is
  // built without a doubled slash.
  void bind(const std::string& defaultEnv, const std::string& apiURL = kBase + "/") {
    projectFile(apiURL, defaultEnv);
  }
  void envs(const std::string& json) { service_->reply("GET", kBase + "/api/v1/projects/p1/envs", 200, json); }
  // allow-insecure is passed as false so that an http address is refused.
  support::Ending envsCmd() { return support::describe(run("envs", {}, {{"allow-insecure", "false"}})); }
};

const char* kTwoEnvs = R"({"envs":[{"name":"development","secretCount":3},{"name":"production","secretCount":5}]})";

TEST_F(Envs, PlainLinesMarkTheDefault) {
  bind("development");
  envs(kTwoEnvs);
  auto r = envsCmd();
  ASSERT_EQ(r.kind, "success") << r.text;
  EXPECT_EQ(out_.str(), "* development  (3 secrets)\n  production  (5 secrets)\n");
  EXPECT_EQ(service_->urls(), std::vector<std::string>{"GET " + kBase + "/api/v1/projects/p1/envs"});
}

TEST_F(Envs, ColouredLinesStyleMarkerAndNameButNotTheGap) {
  bind("development");
  envs(kTwoEnvs);
  ctx_.env.set("CLICOLOR_FORCE", "1");
  ASSERT_EQ(envsCmd().kind, "success");
  // With colour forced, the marker and name share one styled span and the count has another, while
  // the two spaces between them stay unstyled.
  EXPECT_EQ(out_.str(),
            "\x1b[1;92m* development\x1b[0m  \x1b[90m(3 secrets)\x1b[0m\n"
            "\x1b[37m  production\x1b[0m  \x1b[90m(5 secrets)\x1b[0m\n");
}

TEST_F(Envs, TheDefaultMatchesByteForByte) {
  // Matching is exact, so a different case or a trailing space marks nothing; an environment
  // without secretCount shows 0.
  for (std::string def : {"Development", "development ", ""}) {
    bind(def);
    envs(R"({"envs":[{"name":"development","secretCount":1},{"name":""}]})");
    out_.str("");
    ASSERT_EQ(envsCmd().kind, "success");
    // An empty default marks an environment with an empty name, nothing else.
    std::string want = def.empty() ? "  development  (1 secrets)\n*   (0 secrets)\n"
                                   : "  development  (1 secrets)\n    (0 secrets)\n";
    EXPECT_EQ(out_.str(), want) << "default " << ::testing::PrintToString(def);
  }
}

TEST_F(Envs, NoEnvironmentsPrintNothing) {
  bind("development");
  envs(R"({"envs":[]})");
  EXPECT_EQ(envsCmd().kind, "success");
  EXPECT_EQ(out_.str(), "");
}

// The steps build on each other: no project file, then no token, then a 403, then an unreachable
// host, then plain http.
TEST_F(Envs, FailuresAreFatalReports) {
  auto r = envsCmd();
  EXPECT_EQ(r.kind, "fatal");
  EXPECT_EQ(r.text, "No .orvfile found. Run orv init.");

  bind("development");
  noToken();
  r = envsCmd();
  EXPECT_EQ(r.text, "Not authenticated. Run orv login.");

  saveToken("tok-rw", kBase);
  service_->reply("GET", kBase + "/api/v1/projects/p1/envs", 403, R"({"message":"no"})");
  r = envsCmd();
  EXPECT_EQ(r.kind, "fatal");
  EXPECT_EQ(r.text, "permission denied");

  // The address is named as the project file has it.
  bind("development", "https://unreachable.example.test/");
  saveToken("tok-rw", "https://unreachable.example.test");
  service_->fail("GET", "https://unreachable.example.test/api/v1/projects/p1/envs",
                 {net::TransportError::Kind::Connect, "Could not resolve host"});
  r = envsCmd();
  EXPECT_EQ(r.text, "cannot connect to Orv API at https://unreachable.example.test/");

  // The address is refused before any request because allow-insecure is false, so nothing is
  // printed.
  bind("development", "http://127.0.0.1:9");
  r = envsCmd();
  EXPECT_EQ(r.text, "insecure base URL rejected (use --allow-insecure to override): http://127.0.0.1:9");
  EXPECT_EQ(out_.str(), "");
}

TEST_F(Envs, JSONGivesTheServiceRecordsUnstyled) {
  bind("development");
  envs(R"({"envs":[{"Name":"development","secretCount":3,"id":"env_1","protected":true},)"
       R"({"name":"prod\n","SECRETCOUNT":null}]})");
  ctx_.env.set("CLICOLOR_FORCE", "1");
  auto r = support::describe(run("envs", {}, {{"allow-insecure", "false"}, {"json", "true"}}));
  ASSERT_EQ(r.kind, "success") << r.text;
  // JSON output renames members to their lower camel spelling, keeps unknown members, turns a null
  // count into 0, and ignores forced colour.
  EXPECT_EQ(out_.str(),
            R"([{"name":"development","secretCount":3,"id":"env_1","protected":true},)"
            R"({"name":"prod\n","secretCount":0}])"
            "\n");
}

}  // namespace
