// The fake service must never answer a request a test did not expect: every
// test that relies on it would pass against the wrong address otherwise.
#include "support/fake_service.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

TEST(FakeService, AnswersOnlyTheRequestsInItsTable) {
  auto service = std::make_shared<support::FakeService>();
  service->reply("GET", "https://api.test/api/v1/projects", 200, R"({"projects":[{"id":"p1","slug":"web"}]})");
  auto client = support::clientOf(service);
  ASSERT_TRUE(client.ListProjects());

  // Same path, another method; same method, another address.
  EXPECT_NONFATAL_FAILURE((void)client.RevokeCurrentSession(),
                          "unexpected request DELETE https://api.test/api/v1/auth/sessions/current");
  EXPECT_NONFATAL_FAILURE((void)client.ListEnvs("p1"), "unexpected request GET https://api.test/api/v1/projects/p1/envs");
  EXPECT_EQ(service->urls(), (std::vector<std::string>{"GET https://api.test/api/v1/projects",
                                                       "DELETE https://api.test/api/v1/auth/sessions/current",
                                                       "GET https://api.test/api/v1/projects/p1/envs"}));
  EXPECT_EQ(service->transportsMade, 1);
}

TEST(FakeService, ALaterAnswerReplacesAnEarlierOne) {
  auto service = std::make_shared<support::FakeService>();
  const std::string url = "https://api.test/api/v1/projects/p/envs";
  service->reply("GET", url, 200, R"({"envs":[{"name":"a"}]})");
  auto client = support::clientOf(service);
  EXPECT_EQ(client.ListEnvs("p")->size(), 1u);
  EXPECT_EQ(client.ListEnvs("p")->size(), 1u);  // answered again
  service->fail("GET", url, {net::TransportError::Kind::Connect, "refused"});
  EXPECT_EQ(client.ListEnvs("p").error().text(), "cannot connect to Orv API at https://api.test");
}

}  // namespace
