// The game's block through its life as the service follows it: a publisher that ends is
// let go, a larger one after it is watched, and one that stays is never taken for gone.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "tests/e2e/service_fixture.h"

namespace brantholm::e2e {
namespace {

// The service looks at whether the block is still published every 3 s; two such checks,
// and a poll after them.
constexpr auto kTwoChecks = 6s + 1s;

TEST_F(ServiceTest, LetsAnEndedPublishersBlockGoAndWatchesALargerOne) {
  ASSERT_NO_FATAL_FAILURE(publishActiveBlock(12));
  publish("fine 1 Carga excesiva");
  EXPECT_EQ(nextServiceLine(), fineLine(1));

  publish("remove");
  EXPECT_EQ(nextServiceLine(kTwoChecks), kClosedNotice);
  EXPECT_EQ(bodyOf("/health"), kHealthFalse);

  publish("create 65536");
  EXPECT_EQ(nextServiceLine(), kOpenNotice);
  EXPECT_EQ(bodyOf("/health"), kHealthTrue);
  activate(12);
  publish("fine 2 Carga excesiva");
  EXPECT_EQ(nextServiceLine(), fineLine(2));
  EXPECT_EQ(amountsIn(bodyOf("/fines")), (std::vector<std::int64_t>{1, 2}));
}

// Fines signalled one after another across several checks, in both flag modes: each is
// served once, and the block stays open throughout.
TEST_F(ServiceTest, KeepsAPublisherThatStaysAcrossItsChecks) {
  ASSERT_NO_FATAL_FAILURE(publishActiveBlock(10));
  // A raised flag takes the simulator 0.8 s, a flipped one 0.4 s: each mode's fines take
  // about 7 s, more than two checks.
  struct Mode {
    unsigned revision;
    int fines;
  };
  int amount = 0;
  for (const Mode mode : {Mode{10, 9}, Mode{12, 18}}) {
    SCOPED_TRACE(mode.revision);
    publish("active 0");
    activate(mode.revision);
    for (int i = 0; i < mode.fines; ++i) {
      publish("fine " + std::to_string(++amount) + " Carga excesiva");
      EXPECT_EQ(nextServiceLine(), fineLine(amount));
    }
  }
  EXPECT_EQ(bodyOf("/health"), kHealthTrue);
  std::vector<std::int64_t> expected(static_cast<std::size_t>(amount));
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(amountsIn(bodyOf("/fines")), expected);
  EXPECT_EQ(nextServiceLine(kTwoChecks), "(nothing)") << "no closed notice, no fine twice";
}

}  // namespace
}  // namespace brantholm::e2e
