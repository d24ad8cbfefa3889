/*
 * Tests the run command. cmd::buildChildEnv merges the inherited environment with exported
 * secrets, and the RunCommand fixture drives the whole command through a scripted service. A
 * successful run yields a cli::Exec holding the program path resolved through PATH, the words as
 * argv and the merged environment. A missing project, an insecure address, an unstartable program
 * or an API error status comes back as cli::Fatal, while usage mistakes and malformed replies come
 * back as errs::Error. SetUp saves a project file and token for the test address, and exportReply
 * scripts the export endpoint for one environment.
 */
#include "cmd/run.h"

#include "support/command_fixture.h"

namespace {

using Secrets = api::Secrets;

// Names match case-sensitively, so "Token=keep" stays while "TOKEN=old" leaves its place. Values
// may themselves contain '='. In the expected list, NEW and TOKEN are appended after the inherited
// entries, and "EMPTY=", which already equals its secret, stays where it was.
TEST(RunChildEnv, SecretsFollowTheInheritedEnvironmentAndReplaceExactNames) {
  std::vector<std::string> inherited = {"PATH=/bin", "HOME=/h", "Token=keep", "TOKEN=old", "EMPTY="};
  Secrets secrets = {{"TOKEN", "new"}, {"NEW", "a=b"}, {"EMPTY", ""}};
  EXPECT_EQ(cmd::buildChildEnv(inherited, secrets),
            (std::vector<std::string>{"PATH=/bin", "HOME=/h", "Token=keep", "EMPTY=", "NEW=a=b", "TOKEN=new"}));
}

// Each name keeps the place of its last occurrence. For
// {"TWICE=first","A=1","TWICE=second","B=2","A=3"}, TWICE sits where "TWICE=second" was and A
// where "A=3" was. When a secret names TWICE, that name leaves the inherited part and goes to the
// end.
TEST(RunChildEnv, EveryNameReachesTheChildOnceWithItsLastValueAtItsPlace) {
  // Names that orv itself inherited twice are reduced as well, not only those
  // that a secret replaces.
  std::vector<std::string> inherited = {"TWICE=first", "A=1", "TWICE=second", "B=2", "A=3"};
  EXPECT_EQ(cmd::buildChildEnv(inherited, {}), (std::vector<std::string>{"TWICE=second", "B=2", "A=3"}));
  EXPECT_EQ(cmd::buildChildEnv(inherited, {{"TWICE", "secret"}}),
            (std::vector<std::string>{"B=2", "A=3", "TWICE=secret"}));
}

class RunCommand : public support::CommandTest {
 protected:
  void SetUp() override {
    projectFile("https://api.test");
    saveToken("tok", "https://api.test");
  }
  // The query always asks for format=json; body is the raw JSON object of secrets that the command
  // receives.
  void exportReply(long status, std::string body, const std::string& env = "dev") {
    service_->reply("GET", "https://api.test/api/v1/projects/p1/secrets/export?env=" + env + "&format=json", status,
                    std::move(body));
  }
  // Words go in as positional arguments with no flag map, so nothing in them can be parsed as a
  // flag.
  cli::Outcome runWords(std::vector<std::string> words) { return run(cmd::newRunCmd, std::move(words)); }
};

// The program is found through the inherited PATH even though a secret replaces PATH for the
// child. Either /usr/bin/sh or /bin/sh is accepted, depending on which the host has.
TEST_F(RunCommand, ExecsTheProgramFoundInPathBeforeSecrets) {
  ctx_.env = platform::Environ({"HOME=" + home(), "PATH=/usr/bin:/bin", "SHELL_VAR=1"});
  exportReply(200, R"({"PATH":"/nowhere","SECRET":"s"})");
  auto o = runWords({"--", "sh", "-c", "exit 3", "--env", "x"});
  auto* exec = std::get_if<cli::Exec>(&o);
  ASSERT_NE(exec, nullptr) << errorText(o) << fatalText(o);
  EXPECT_TRUE(exec->program == "/usr/bin/sh" || exec->program == "/bin/sh") << exec->program;
  EXPECT_EQ(exec->argv, (std::vector<std::string>{"sh", "-c", "exit 3", "--env", "x"}));
  // HOME and SHELL_VAR keep their inherited order; the inherited PATH is dropped and the secret
  // PATH follows them.
  EXPECT_EQ(exec->env, (std::vector<std::string>{"HOME=" + home(), "SHELL_VAR=1", "PATH=/nowhere",
                                                  "SECRET=s"}));
  EXPECT_EQ(service_->requests[0].url, "https://api.test/api/v1/projects/p1/secrets/export?env=dev&format=json");
  EXPECT_EQ(out_.str() + err_.str(), "");
}

TEST_F(RunCommand, WordsAreNeverFlags) {
  // Only one leading "--" is dropped; "--env" after the program is its argument.
  exportReply(200, "{}");
  auto o = runWords({"--", "--", "sh"});
  EXPECT_EQ(fatalText(o), "orv: cannot run \"--\": not found in PATH");  // no program named "--"

  exportReply(200, "{}");
  // The request below still asks for dev, because "--env" became the program name, not an option.
  o = runWords({"--env", "staging", "--", "sh"});
  EXPECT_EQ(fatalText(o), "orv: cannot run \"--env\": not found in PATH");
  ASSERT_NE(std::get_if<cli::Fatal>(&o), nullptr);
  EXPECT_NE(std::get<cli::Fatal>(o).detail.find("run reads no flags"), std::string::npos);
  EXPECT_EQ(service_->requests.back().url,
            "https://api.test/api/v1/projects/p1/secrets/export?env=dev&format=json");

  exportReply(200, "{}");
  o = runWords({"sh", "arg"});  // without "--"
  ASSERT_NE(std::get_if<cli::Exec>(&o), nullptr);
  EXPECT_EQ(std::get<cli::Exec>(o).argv, (std::vector<std::string>{"sh", "arg"}));
}

TEST_F(RunCommand, UsageFailureBeforeAnything) {
  // Usage errors come first even without a project. A missing project is fatal, and none of these
  // runs makes a transport.
  noProject();
  for (const auto& words : {std::vector<std::string>{}, std::vector<std::string>{"--"}}) {
    EXPECT_EQ(errorText(runWords(words)), "usage: orv run -- <command> [args...]");
  }
  EXPECT_EQ(fatalText(runWords({"sh"})), "No .orvfile found. Run orv init.");
  EXPECT_EQ(service_->transportsMade, 0);
}

TEST_F(RunCommand, EnvironmentVariablesChooseEnvAndInsecurePermission) {
  ctx_.env.set("ORV_ENV", "staging");
  exportReply(200, "{}", "staging");
  auto o = runWords({"sh"});
  ASSERT_NE(std::get_if<cli::Exec>(&o), nullptr);
  EXPECT_EQ(service_->requests.back().url,
            "https://api.test/api/v1/projects/p1/secrets/export?env=staging&format=json");

  projectFile("http://api.test");
  saveToken("tok", "http://api.test");
  // None of these values permits plain http: not "true", not padded " 1" or "1 ", not "11", not
  // empty.
  for (const char* value : {"true", "yes", " 1", "1 ", "11", ""}) {
    ctx_.env.set("ORV_ALLOW_INSECURE", value);
    EXPECT_EQ(fatalText(runWords({"sh"})),
              "insecure base URL rejected (use --allow-insecure to override): http://api.test")
        << "ORV_ALLOW_INSECURE=" << value;
  }
  // The exact value "1" is accepted and lets the http address through.
  ctx_.env.set("ORV_ALLOW_INSECURE", "1");
  service_->reply("GET", "http://api.test/api/v1/projects/p1/secrets/export?env=staging&format=json", 200, "{}");
  o = runWords({"sh"});
  EXPECT_NE(std::get_if<cli::Exec>(&o), nullptr);
}

// Environment entries are NUL-terminated "name=value" strings, so a NUL in a name or value, or an
// '=' in a name, cannot be passed on. Each such secret gives a fatal report naming it, while
// lookup failures name the program.
TEST_F(RunCommand, UnstartableProgramsAreAFatalReportNamingTheCause) {
  struct Case {
    std::string reply;
    std::string program;
    std::string want;
  } cases[] = {
      {R"({"A\u0000B":"v"})", "sh",
       "orv: cannot run \"sh\": the secret name \"A\\x00B\" cannot be an environment variable name: it holds a NUL byte"},
      {R"({"A":"v\u0000"})", "sh", "orv: cannot run \"sh\": the secret \"A\" holds a NUL byte"},
      {R"({"A=B":"v"})", "sh",
       "orv: cannot run \"sh\": the secret name \"A=B\" cannot be an environment variable name: it holds \"=\""},
      {"{}", "no-such-program-here", "orv: cannot run \"no-such-program-here\": not found in PATH"},
      {"{}", "cd", "orv: cannot run \"cd\": not found in PATH"},  // a shell built-in is no program
      {"{}", "./relative-nothing", "orv: cannot run \"./relative-nothing\": No such file or directory"},
      {"{}", "", "orv: cannot run \"\": the program's name is empty"},
  };
  for (const auto& c : cases) {
    exportReply(200, c.reply);
    auto o = runWords({c.program});
    EXPECT_EQ(fatalText(o), c.want) << c.reply << " " << c.program;
  }
  // None of the failures wrote to the streams; each is carried only in the returned Outcome.
  EXPECT_EQ(out_.str() + err_.str(), "");
}

TEST_F(RunCommand, BadReplyIsAReturnedFailure) {
  // A JSON array instead of an object is a returned failure that names the kind it got.
  exportReply(200, R"(["s3cret"])");
  EXPECT_EQ(errorText(runWords({"sh"})), "unexpected response format from API: expected a JSON object, got an array");
  exportReply(200, R"({"A":"s3cret)");
  // A truncated body must fail without echoing any secret value into the error text.
  std::string err = errorText(runWords({"sh"}));
  EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
  // A 404 whose body has a message field is a fatal report quoting that message.
  exportReply(404, R"({"error":"not_found","message":"no such environment"})");
  EXPECT_EQ(fatalText(runWords({"sh"})), "API error: no such environment");
}

}  // namespace
