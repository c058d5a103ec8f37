// A scripted run: telemetry_sim publishes, monitor_run watches, and the test reads what
// the monitor prints.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <fstream>
#include <string>
#include <thread>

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

// The other gameplay events go to the stream alone: the console's lines stay fines only.
TEST_F(MonitorScriptTest, PrintsTheFinesAloneAmongTheOtherEvents) {
  run("create");
  EXPECT_EQ(nextOutput(), kOpenNotice);
  run("game ats");
  run("revision 12");
  run("active 1");
  for (const std::string_view command :
       {"toll 15", "ferry 800 Calais Dover calais dover", "fine 250 Luz roja",
        "train 90 Calais Folkestone calais folkestone", "delivery 12345 420 0.1 812.5 600 1 0", "cancel 500"}) {
    run(command);
  }
  EXPECT_EQ(nextOutput(), "[velkor] multa: offence=\"Luz roja\" amount=250");
  EXPECT_EQ(outputWithin(1s), std::nullopt) << "one line per fine, none for the other events";
}

TEST_F(MonitorScriptTest, FollowsTheGameThroughARestart) {
  run("create");
  EXPECT_EQ(nextOutput(), kOpenNotice);
  run("remove");
  EXPECT_EQ(nextOutput(), kClosedNotice);

  run("create");
  EXPECT_EQ(nextOutput(), kOpenNotice);
  run("revision 12");
  run("active 1");
  run("fine 90 Aparcamiento indebido");
  EXPECT_EQ(nextOutput(), "[velkor] multa: offence=\"Aparcamiento indebido\" amount=90");
}

#ifndef _WIN32
// Whether `pid` has a disposition of its own for SIGIO: ignored or caught.
bool setsOwnSigio(std::intptr_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("SigIgn:") && !line.starts_with("SigCgt:")) continue;
    const unsigned long long mask = std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16);
    if ((mask >> (SIGIO - 1)) & 1) return true;
  }
  return false;
}

// SIGIO ends a process by default. Sent from start-up on, before any block exists, it
// must not end the monitor. The test's own disposition would pass on to the child if it
// ignored the signal: the default is in place while the child starts.
TEST(MonitorSignalTest, ASigioBeforeAnyBlockDoesNotEndTheMonitor) {
  test::removeLeftoverBlock();
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  struct sigaction ours {};
  ASSERT_EQ(::sigaction(SIGIO, &byDefault, &ours), 0);
  test::PipedProcess monitor{BRANTHOLM_MONITOR_RUN};
  ASSERT_EQ(::sigaction(SIGIO, &ours, nullptr), 0);
  test::PipedProcess simulator{BRANTHOLM_TELEMETRY_SIM};
  ASSERT_TRUE(monitor.started() && simulator.started());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!setsOwnSigio(monitor.nativeProcess()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(::kill(static_cast<pid_t>(monitor.nativeProcess()), SIGIO), 0);

  ASSERT_EQ(simulator.command("create"), "ok");
  EXPECT_EQ(monitor.nextLine(20s), kOpenNotice);
}
#endif

}  // namespace
}  // namespace brantholm
