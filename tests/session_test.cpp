#include "platform/session.h"

#include <gtest/gtest.h>

namespace brantholm {
namespace {

// Only session 0 is outside every player's session; where the system has no sessions to
// tell, nothing is said.
TEST(SessionTest, OnlySessionZeroIsOutsideThePlayersSession) {
  struct Case {
    std::optional<unsigned long> sessionId;
    bool outside;
  };
  const Case cases[] = {{0, true}, {1, false}, {2, false}, {0xFFFFFFFF, false}, {std::nullopt, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(outsideThePlayersSession(c.sessionId), c.outside) << c.sessionId.value_or(-1);
  }
}

// A test run is a player's own: the service started as it is tells no session 0.
TEST(SessionTest, ThisProcessRunsInThePlayersSession) { EXPECT_FALSE(outsideThePlayersSession(currentSessionId())); }

}  // namespace
}  // namespace brantholm
