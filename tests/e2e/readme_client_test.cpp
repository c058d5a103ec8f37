// The Python client of docs/clients.md, run as a reader copies it, against the service:
// it must print every fine once and in order, across restarts of the service and of
// itself, also the fines that come while it is away.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <signal.h>

#include "tests/e2e/client_folder.h"
#include "tests/e2e/service_fixture.h"

namespace brantholm::e2e {
namespace {

class ReadmeClientTest : public ServiceTest {
 protected:
  void startClient() {
    client_ = std::make_unique<test::PipedProcess>(BRANTHOLM_README_CLIENT, test::Ending::kill);
    ASSERT_TRUE(client_->started()) << BRANTHOLM_README_CLIENT;
  }

  // Reads the client's lines until one starts with `start`; false if none comes in time.
  [[nodiscard]] bool clientPrints(std::string_view start) {
    for (;;) {
      const std::optional<std::string> line = client_->nextLine(30s);
      if (!line) {
        ADD_FAILURE() << "the client did not print " << start << "; it printed:\n" << testing::PrintToString(printed_);
        return false;
      }
      printed_.push_back(*line);
      if (line->starts_with(start)) return true;
    }
  }

  void publishFine(int amount) {
    publish("fine " + std::to_string(amount) + " Carga excesiva");
    EXPECT_EQ(nextServiceLine(), fineLine(amount));
  }

  // Restarts the service on the live block; turned live again, so that the new service
  // takes in the flag before the next fine.
  void restartService() {
    service_.reset();
    ASSERT_NO_FATAL_FAILURE(startService(true));
    publish("active 0");
    publish("active 1");
  }

  [[nodiscard]] std::vector<std::string> finesPrinted() const {
    std::vector<std::string> fines;
    for (const std::string& line : printed_) {
      if (line.starts_with("Carga excesiva ")) fines.push_back(line);
    }
    return fines;
  }

  void signalClient(int signal) { ASSERT_EQ(::kill(static_cast<pid_t>(client_->nativeProcess()), signal), 0); }

  ClientFolder folder_;  // outlives the client, which keeps its last id there
  std::unique_ptr<test::PipedProcess> client_;
  std::vector<std::string> printed_;
};

TEST_F(ReadmeClientTest, PrintsEveryFineOnceInOrderAcrossRestarts) {
  ASSERT_NO_FATAL_FAILURE(startClient());
  ASSERT_TRUE(clientPrints("Brantholm responde"));
  ASSERT_TRUE(clientPrints("Esperando al juego"));
  ASSERT_NO_FATAL_FAILURE(publishActiveBlock(12));
  ASSERT_TRUE(clientPrints("Juego en marcha"));
  publishFine(101);
  publishFine(102);
  ASSERT_TRUE(clientPrints("Carga excesiva 102"));

  service_.reset();
  ASSERT_TRUE(clientPrints("Brantholm no responde"));
  ASSERT_NO_FATAL_FAILURE(restartService());
  ASSERT_TRUE(clientPrints("Brantholm responde"));
  publishFine(103);
  ASSERT_TRUE(clientPrints("Carga excesiva 103"));

  // Stopped, the client notices the restart only after the new service's first fines:
  // it gets them by naming the last fine it saw.
  ASSERT_NO_FATAL_FAILURE(signalClient(SIGSTOP));
  ASSERT_NO_FATAL_FAILURE(restartService());
  publishFine(104);
  publishFine(105);
  ASSERT_NO_FATAL_FAILURE(signalClient(SIGCONT));
  ASSERT_TRUE(clientPrints("Carga excesiva 105"));
  publishFine(106);
  ASSERT_TRUE(clientPrints("Carga excesiva 106"));

  EXPECT_EQ(finesPrinted(),
            (std::vector<std::string>{"Carga excesiva 101", "Carga excesiva 102", "Carga excesiva 103",
                                      "Carga excesiva 104", "Carga excesiva 105", "Carga excesiva 106"}));
}

// Each health event is told by the game's state, not by whether a block is there.
TEST_F(ReadmeClientTest, PrintsTheGamesStateAsItChanges) {
  ASSERT_NO_FATAL_FAILURE(startClient());
  ASSERT_TRUE(clientPrints("Esperando al juego"));
  ASSERT_NO_FATAL_FAILURE(publishActiveBlock(12));
  ASSERT_TRUE(clientPrints("Juego en marcha"));
  for (const auto& [command, state] : {std::pair{"pause 1", "Juego en pausa"}, std::pair{"pause 0", "Juego en marcha"},
                                       std::pair{"active 0", "Juego cerrado o su telemetría detenida"}}) {
    publish(command);
    const std::optional<std::string> line = client_->nextLine(30s);
    EXPECT_EQ(line, state) << "after " << command;
  }
}

// Its last id kept in its file, a client started again gets the fines that came while
// it was not running, and none it printed before.
TEST_F(ReadmeClientTest, StartedAgainGoesOnAfterTheLastFineItPrinted) {
  ASSERT_NO_FATAL_FAILURE(startClient());
  ASSERT_TRUE(clientPrints("Esperando al juego"));
  ASSERT_NO_FATAL_FAILURE(publishActiveBlock(12));
  ASSERT_TRUE(clientPrints("Juego en marcha"));
  publishFine(101);
  ASSERT_TRUE(clientPrints("Carga excesiva 101"));

  client_.reset();
  publishFine(102);
  publishFine(103);
  ASSERT_NO_FATAL_FAILURE(startClient());
  ASSERT_TRUE(clientPrints("Carga excesiva 103"));
  EXPECT_EQ(finesPrinted(),
            (std::vector<std::string>{"Carga excesiva 101", "Carga excesiva 102", "Carga excesiva 103"}));
}

}  // namespace
}  // namespace brantholm::e2e
