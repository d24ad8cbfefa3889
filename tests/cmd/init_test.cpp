/*
 * Runs the init command against a stubbed service with scripted pickers. It covers when projects
 * and environments are taken without asking, chosen by flag or picked, which failures are fatal
 * reports and which are returned failures, and what .orvfile gets written. Each test starts with a
 * token for kBase and stdin marked as a terminal. answers_ holds the picker's replies in order,
 * and picks_ records each picker shown.
 */
#include <gtest/gtest.h>

#include "support/command_fixture.h"

namespace {

using support::Ending;

const std::string kBase = "https://api.example.test";

// Reduces picker rows to title and description pairs so that a whole list compares in one
// expression.
std::vector<std::pair<std::string, std::string>> pairs(const std::vector<ui::ListItem>& rows) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& r : rows) out.emplace_back(r.title, r.desc);
  return out;
}

class Init : public support::CommandTest {
 public:
  void SetUp() override {
    saveToken("tok-rw", kBase);
    // The pickers only run with a terminal; one test clears this to get the hinted message.
    ctx_.io.stdinIsTerminal = true;  // where the pickers run
  }
  Ending init(const std::string& apiURL = kBase, bool allowInsecure = false) {
    return support::describe(
        run("init", {}, {{"api-url", apiURL}, {"allow-insecure", allowInsecure ? "true" : "false"}}));
  }
  void projects(const std::string& json, const std::string& base = kBase) {
    service_->reply("GET", base + "/api/v1/projects", 200, json);
  }
  void envs(const std::string& id, const std::string& json, const std::string& base = kBase) {
    service_->reply("GET", base + "/api/v1/projects/" + id + "/envs", 200, json);
  }
  bool orvfileWritten() const { return std::filesystem::exists(cwdPath(".orvfile")); }
};

TEST_F(Init, SingleProjectAndEnvironmentAreTakenWithoutAsking) {
  projects(R"({"projects":[{"id":"p1","slug":"web"}]})");
  envs("p1", R"({"envs":[{"name":"development","secretCount":3}]})");
  // The address is used without its trailing slash, and stored as typed.
  auto r = init(kBase + "/");
  ASSERT_EQ(r.kind, "success") << r.text;
  EXPECT_EQ(out_.str(), "Using project: web\nUsing environment: development\nInitialized. .orvfile created.\n");
  EXPECT_EQ(err_.str(), "");
  EXPECT_TRUE(picks_.empty());
  EXPECT_EQ(service_->urls(), (std::vector<std::string>{"GET " + kBase + "/api/v1/projects",
                                                        "GET " + kBase + "/api/v1/projects/p1/envs"}));
  bool bearer = false;
  // The first request must carry the saved token as a bearer header.
  for (const auto& h : service_->requests[0].headers) bearer |= h.name == "Authorization" && h.value == "Bearer tok-rw";
  EXPECT_TRUE(bearer);
  EXPECT_EQ(readCwdFile(".orvfile"),
            "project = \"p1\"\ndefaultEnv = \"development\"\napiURL = \"https://api.example.test/\"\n");
}

TEST_F(Init, SeveralProjectsAndEnvironmentsAreChosenInThePicker) {
  projects(R"({"projects":[{"id":"p1","slug":"web"},{"id":"p2","slug":"api"}]})");
  envs("p2", R"({"envs":[{"name":"development","secretCount":0},{"name":"production","secretCount":1},
                 {"name":"staging"}]})");
  // Answers are matched against item titles, which are project IDs and environment names.
  answers_ = {"p2", "production"};
  // An .orvfile already there is replaced without a question.
  writeCwdFile(".orvfile", "project = \"old\"\n");
  auto r = init();
  ASSERT_EQ(r.kind, "success") << r.text;
  ASSERT_EQ(picks_.size(), 2u);
  EXPECT_EQ(picks_[0].title, "Select a project");
  EXPECT_EQ(pairs(picks_[0].rows), (decltype(pairs({})){{"p1", "web"}, {"p2", "api"}}));
  EXPECT_EQ(picks_[1].title, "Select default environment");
  // An environment without secretCount is listed as 0 secrets.
  EXPECT_EQ(pairs(picks_[1].rows),
            (decltype(pairs({})){{"development", "0 secrets"}, {"production", "1 secrets"}, {"staging", "0 secrets"}}));
  // Nothing is printed for a choice made in the picker.
  EXPECT_EQ(out_.str(), "Initialized. .orvfile created.\n");
  EXPECT_EQ(readCwdFile(".orvfile"),
            "project = \"p2\"\ndefaultEnv = \"production\"\napiURL = \"https://api.example.test\"\n");
}

TEST_F(Init, LeavingAPickerIsAFatalReportAndWritesNothing) {
  projects(R"({"projects":[{"id":"p1","slug":"web"},{"id":"p2","slug":"api"}]})");
  envs("p1", R"({"envs":[{"name":"a"},{"name":"b"}]})");
  // With no answers the project picker returns no selection, so only the projects request has been
  // made before the fatal report.
  answers_ = {};  // the project picker is left
  auto r = init();
  EXPECT_EQ(r.kind, "fatal");
  EXPECT_EQ(r.text, "no selection made");
  EXPECT_EQ(service_->urls().size(), 1u) << "environments were asked for";
  EXPECT_FALSE(orvfileWritten());

  answers_ = {"p1"};  // the environment picker is left
  r = init();
  EXPECT_EQ(r.kind, "fatal");
  EXPECT_EQ(r.text, "no selection made");
  EXPECT_FALSE(orvfileWritten());

  // A picker that cannot run reports its own failure.
  ctx_.pick = [](const std::string&, const std::vector<ui::ListItem>&) -> errs::Result<std::string> {
    return errs::fail("cannot run the picker: standard input is not a terminal");
  };
  r = init();
  EXPECT_EQ(r.kind, "fatal");
  EXPECT_EQ(r.text, "cannot run the picker: standard input is not a terminal");

  // Without a terminal the failure names the flags that need no picker.
  ctx_.io.stdinIsTerminal = false;
  r = init();
  EXPECT_EQ(r.kind, "fatal");
  EXPECT_EQ(r.text,
            "cannot run the picker: standard input is not a terminal (--project ID and --default-env NAME bind "
            "without the picker)");
}

TEST_F(Init, EmptyListsAreReturnedFailures) {
  // Empty lists are returned failures, not fatal reports, and "envs": null counts as empty.
  projects(R"({"projects":[]})");
  auto r = init();
  EXPECT_EQ(r.kind, "returned");
  EXPECT_EQ(r.text, "no projects found. Create one in the Orv dashboard first");

  projects(R"({"projects":[{"id":"p1","slug":"web"},{"id":"p2","slug":"api"}]})");
  envs("p2", R"({"envs":null})");
  answers_ = {"p2"};
  r = init();
  EXPECT_EQ(r.kind, "returned");
  EXPECT_EQ(r.text, "no environments found for this project");
  EXPECT_FALSE(orvfileWritten());
}

TEST_F(Init, ContextFailuresAreFatalReports) {
  struct Case {
    const char* name;
    std::function<void(Init&)> arrange;
    std::string apiURL;
    bool allowInsecure;
    std::string text;
  };
  const Case cases[] = {
      {"no token", [](Init& t) { t.noToken(); }, kBase, false,
       "Not authenticated. Run orv login."},
      {"plain http refused", [](Init&) {}, "http://127.0.0.1:9", false,
       "insecure base URL rejected (use --allow-insecure to override): http://127.0.0.1:9"},
      {"unreachable, named as typed",
       [](Init& t) {
         // The failure names the address as typed, with its slash, though the request path has no
         // doubled slash.
         t.service_->fail("GET", "http://127.0.0.1:9/api/v1/projects",
                          {net::TransportError::Kind::Connect, "Connection refused"});
       },
       "http://127.0.0.1:9/", true,
       "cannot connect to Orv API at http://127.0.0.1:9/"},
      {"401", [](Init& t) { t.service_->reply("GET", kBase + "/api/v1/projects", 401, R"({"message":"bad"})"); }, kBase,
       false, "not authenticated. Run orv login"},
      {"environments refused",
       [](Init& t) {
         t.projects(R"({"projects":[{"id":"p1","slug":"web"}]})");
         t.service_->reply("GET", kBase + "/api/v1/projects/p1/envs", 500, R"({"error":"x","message":"boom"})");
       },
       kBase, false, "API error: boom"},
  };
  for (const auto& c : cases) {
    c.arrange(*this);
    auto r = init(c.apiURL, c.allowInsecure);
    EXPECT_EQ(r.kind, "fatal") << c.name;
    EXPECT_EQ(r.text, c.text) << c.name;
    EXPECT_FALSE(orvfileWritten()) << c.name;
    // The token is restored after each case because the first case removes it.
    saveToken("tok-rw", kBase);
  }
}

TEST_F(Init, AProjectFileThatCannotBeWrittenIsAReturnedFailure) {
  projects(R"({"projects":[{"id":"p1","slug":"web"}]})");
  envs("p1", R"({"envs":[{"name":"development"}]})");
  // A directory at the path makes the write fail after both choices have been printed; the failure
  // text starts with a fixed prefix followed by a cause.
  std::filesystem::create_directory(cwdPath(".orvfile"));  // a directory in the way
  auto r = init();
  EXPECT_EQ(r.kind, "returned");
  EXPECT_EQ(r.text.rfind("failed to write .orvfile: ", 0), 0u) << r.text;
  EXPECT_GT(r.text.size(), std::string("failed to write .orvfile: ").size());
  EXPECT_EQ(out_.str(), "Using project: web\nUsing environment: development\n");
}

TEST_F(Init, FlagsChooseWithoutThePicker) {
  projects(R"({"projects":[{"id":"p1","slug":"web"},{"id":"p2","slug":"api"}]})");
  envs("p2", R"({"envs":[{"name":"development"},{"name":"production"}]})");
  struct Case {
    std::map<std::string, std::string> flags;
    std::vector<std::string> picked;  // the picker's answers
    size_t picks;
    std::string out, file;
  } cases[] = {
      {{{"project", "p2"}, {"default-env", "production"}}, {}, 0,
       "Using project: api\nUsing environment: production\nInitialized. .orvfile created.\n",
       "project = \"p2\"\ndefaultEnv = \"production\"\n"},
      {{{"project", "p2"}}, {"development"}, 1, "Using project: api\nInitialized. .orvfile created.\n",
       "project = \"p2\"\ndefaultEnv = \"development\"\n"},
      {{{"default-env", "development"}}, {"p2"}, 1, "Using environment: development\nInitialized. .orvfile created.\n",
       "project = \"p2\"\ndefaultEnv = \"development\"\n"},
  };
  // A flag replaces only its own picker and prints its "Using" line, while the other choice goes
  // through the picker silently. In the last case the environment is checked against the picked
  // project p2's list.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.flags));
    out_.str("");
    picks_.clear();
    answers_ = c.picked;
    auto flags = c.flags;
    flags.emplace("api-url", kBase);
    flags.emplace("allow-insecure", "false");
    auto r = support::describe(run("init", {}, flags));
    ASSERT_EQ(r.kind, "success") << r.text;
    EXPECT_EQ(picks_.size(), c.picks);
    EXPECT_EQ(out_.str(), c.out);
    // Flags never change the stored address, which is kBase as typed.
    EXPECT_EQ(readCwdFile(".orvfile"), c.file + "apiURL = \"https://api.example.test\"\n");
  }
}

TEST_F(Init, AFlagNamingWhatTheServiceDoesNotListWritesNothing) {
  projects(R"({"projects":[{"id":"p1","slug":"web"}]})");
  envs("p1", R"({"envs":[{"name":"development"}]})");
  struct Case {
    std::map<std::string, std::string> flags;
    std::string text;
  } cases[] = {
      {{{"project", "web"}}, "project \"web\" not found"},  // the slug is not the ID
      {{{"project", "P1"}}, "project \"P1\" not found"},
      {{{"project", ""}}, "project \"\" not found"},
      {{{"project", "p1"}, {"default-env", "Development"}}, "environment \"Development\" not found in project \"p1\""},
      {{{"default-env", "prod\x1b[2J"}}, "environment \"prod\\x1b[2J\" not found in project \"p1\""},
  };
  for (const auto& c : cases) {
    auto flags = c.flags;
    flags.emplace("api-url", kBase);
    flags.emplace("allow-insecure", "false");
    auto r = support::describe(run("init", {}, flags));
    EXPECT_EQ(r.kind, "fatal") << c.text;
    EXPECT_EQ(r.text, c.text);
    EXPECT_FALSE(orvfileWritten()) << c.text;
    EXPECT_TRUE(picks_.empty());
  }
}

}  // namespace
