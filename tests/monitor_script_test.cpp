// A scripted run: telemetry_sim publishes, monitor_run watches, and the test reads what
// the monitor prints.
#include <gtest/gtest.h>

#include "tests/block_cleanup.h"
#include "tests/piped_process.h"

namespace brantholm {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kOpenNotice = "[velkor] memoria compartida abierta — monitorizando multas";
constexpr std::string_view kClosedNotice = "[velkor] memoria compartida cerrada — esperando ETS2...";

class MonitorScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::removeLeftoverBlock();
    ASSERT_TRUE(monitor_.started()) << BRANTHOLM_MONITOR_RUN;
    ASSERT_TRUE(simulator_.started()) << BRANTHOLM_TELEMETRY_SIM;
  }

  void run(std::string_view command) { ASSERT_EQ(simulator_.command(command), "ok") << command; }

  std::string nextOutput() { return monitor_.nextLine(20s).value_or("(nothing)"); }

  // Several of the monitor's open attempts and withdrawal checks.
  std::optional<std::string> outputWithin(std::chrono::milliseconds wait) { return monitor_.nextLine(wait); }

  test::PipedProcess monitor_{BRANTHOLM_MONITOR_RUN};
  test::PipedProcess simulator_{BRANTHOLM_TELEMETRY_SIM};
};

TEST_F(MonitorScriptTest, ReportsTheBlockAndEachFineInBothFlagModes) {
  EXPECT_EQ(outputWithin(1s), std::nullopt) << "nothing while no block exists";
  run("create");
  EXPECT_EQ(nextOutput(), kOpenNotice);

  run("revision 10");
  run("active 1");
  run("fine 120 Exceso de velocidad");
  EXPECT_EQ(nextOutput(), "[velkor] multa: offence=\"Exceso de velocidad\" amount=120");
  run("fine 120 Exceso de velocidad");
  EXPECT_EQ(nextOutput(), "[velkor] multa: offence=\"Exceso de velocidad\" amount=120");

  run("active 0");
  run("revision 11");
  run("active 1");
  run("fine -40 Luces apagadas");
  EXPECT_EQ(nextOutput(), "[velkor] multa: offence=\"Luces apagadas\" amount=-40");
  run("raw 3436 ff00");
  run("raw 4216 0700000000000000");
  run("signal");
  EXPECT_EQ(nextOutput(), "[velkor] multa: offence=\"\\xff\" amount=7");
  EXPECT_EQ(outputWithin(1s), std::nullopt) << "one line per fine";
}

TEST_F(MonitorScriptTest, FollowsTheGameThroughARestart) {
  run("create");
  EXPECT_EQ(nextOutput(), kOpenNotice);
  run("remove");
  if (test::kViewOutlivesThePublisher) {
    EXPECT_EQ(outputWithin(1s), std::nullopt) << "the monitor's handle keeps the mapping";
  } else {
    EXPECT_EQ(nextOutput(), kClosedNotice);
  }

  run("create");
  if (!test::kViewOutlivesThePublisher) {
    EXPECT_EQ(nextOutput(), kOpenNotice);
  }
  run("revision 12");
  run("active 1");
  run("fine 90 Aparcamiento indebido");
  EXPECT_EQ(nextOutput(), "[velkor] multa: offence=\"Aparcamiento indebido\" amount=90");
}

}  // namespace
}  // namespace brantholm
