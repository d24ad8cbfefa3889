// The end-to-end harness itself: what every command test relies on.
#include <signal.h>

#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

TEST(Harness, ProcessFeedsStdinAndReportsStatusAndSignal) {
  e2e::Sandbox box;
  e2e::Process::Options o;
  o.program = "/bin/sh";
  o.args = {"-c", "cat; echo \"home=$HOME x=$X pwd=$(pwd)\" >&2; exit 3"};
  o.env = box.environment({"X=1", "Y=2", "Y"});
  o.cwd = box.work;
  o.pipeStdin = true;
  const std::string big(1 << 20, 'x');  // more than a pipe holds
  e2e::Process p(o);
  auto r = p.wait(big + "\n", 10000);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out, big + "\n");
  EXPECT_EQ(r.err, "home=" + box.home + " x=1 pwd=" + box.work + "\n");

  o.args = {"-c", "echo ready; sleep 30"};
  o.pipeStdin = false;
  e2e::Process q(o);
  EXPECT_EQ(q.readLine(), "ready");
  q.kill(SIGTERM);
  r = q.wait();
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(r.status, -1);
}

TEST(Harness, SandboxRunsTheClientInItsOwnHome) {
  e2e::Sandbox box;
  box.write("sub/dir/f.txt", "hello");
  EXPECT_EQ(box.read("sub/dir/f.txt"), "hello");
  box.saveToken("tok", "http://127.0.0.1:1");
  EXPECT_EQ(e2e::readFile(box.home + "/.orv/token"), "tok");
  EXPECT_EQ(e2e::readFile(box.home + "/.orv/token-origin"), "http://127.0.0.1:1\nhttp://127.0.0.1:1");
  box.bind("p1", "dev", "");
  EXPECT_EQ(box.read(".orvfile"), "project = \"p1\"\ndefaultEnv = \"dev\"\napiURL = \"\"\n");
  auto r = box.run({"version"}, {}, "", "sub");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(r.out.empty());
}

}  // namespace
