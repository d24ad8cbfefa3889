// Receiving a reply body: held in memory, or passed to the request's sink when
// the reply is a success, within the one size limit either way.
#include "net/body.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "net/net.h"

namespace {

class Collect : public net::BodySink {
 public:
  bool write(std::string_view piece) override {
    if (refuse) return false;
    got += piece;
    return true;
  }
  std::string got;
  bool refuse = false;
};

using Took = net::BodyReceiver::Took;

TEST(BodyReceiver, OnlyASuccessfulReplyGoesToTheSink) {
  struct Case {
    long status;
    bool streamed;
  };
  for (const Case c : {Case{200, true}, Case{204, true}, Case{299, true}, Case{199, false}, Case{301, false},
                       Case{404, false}, Case{500, false}}) {
    Collect sink;
    net::BodyReceiver r(&sink);
    r.begin(c.status);
    EXPECT_EQ(r.take("ab"), Took::Taken);
    EXPECT_EQ(r.take("c"), Took::Taken);
    EXPECT_EQ(r.streaming(), c.streamed) << c.status;
    EXPECT_EQ(sink.got, c.streamed ? "abc" : "") << c.status;
    EXPECT_EQ(r.takeBody(), c.streamed ? "" : "abc") << c.status;
  }
  // Without a sink every body is held.
  net::BodyReceiver held(nullptr);
  held.begin(200);
  EXPECT_EQ(held.take("abc"), Took::Taken);
  EXPECT_EQ(held.takeBody(), "abc");
}

TEST(BodyReceiver, ANewReplyDropsWhatCameBefore) {
  // A redirect's body is held, then dropped when its target's reply begins.
  Collect sink;
  net::BodyReceiver r(&sink);
  r.begin(302);
  EXPECT_EQ(r.take("moved"), Took::Taken);
  r.begin(200);
  EXPECT_EQ(r.take("A=1\n"), Took::Taken);
  EXPECT_EQ(sink.got, "A=1\n");
  EXPECT_EQ(r.takeBody(), "");
}

TEST(BodyReceiver, TheSizeLimitCountsWhatTheSinkTookAndARefusalStops) {
  Collect sink;
  net::BodyReceiver r(&sink);
  r.begin(200);
  const std::string mib(size_t{1} << 20, 'x');
  sink.refuse = true;
  EXPECT_EQ(r.take("a"), Took::Refused);
  sink.refuse = false;
  r.begin(200);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(r.take(mib), Took::Taken) << i;
  EXPECT_EQ(r.take("y"), Took::TooLarge);
  EXPECT_EQ(sink.got.size(), size_t{64} << 20);

  net::BodyReceiver held(nullptr);
  held.begin(500);
  held.expect(size_t{1} << 40);  // an announcement reserves only a little
  for (int i = 0; i < 64; ++i) ASSERT_EQ(held.take(mib), Took::Taken) << i;
  EXPECT_EQ(held.take("y"), Took::TooLarge);
}

}  // namespace
