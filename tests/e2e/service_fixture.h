#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "tests/http_test_client.h"
#include "tests/piped_process.h"

namespace brantholm::e2e {

using namespace std::chrono_literals;

inline constexpr std::string_view kBanner = "[velkor] Brantholm v1 — puerto 25556";
inline constexpr std::string_view kHttpLine = "[velkor] HTTP en 127.0.0.1:25556";
inline constexpr std::string_view kOpenNotice = "[velkor] memoria compartida abierta — monitorizando multas";
inline constexpr std::string_view kClosedNotice = "[velkor] memoria compartida cerrada — esperando ETS2...";
inline constexpr std::string_view kHealthFalse = R"({"ok":true,"connected":false})";
inline constexpr std::string_view kHealthTrue = R"({"ok":true,"connected":true})";

const boost::asio::ip::tcp::endpoint& serviceEndpoint();

// The service's line for a fine of `amount` published as "Carga excesiva".
std::string fineLine(int amount);

// Starts the service's executable as a user would, with no telemetry block published,
// and reads its output through a pipe. The simulator is started on first use. Both are
// killed by their ids when the test ends, whatever its outcome.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Starts the service with its output sent as asked and waits until it serves. When
  // the output is read, reads its start-up lines first: the banner, then the HTTP line
  // and, when the block exists already, the open notice, in whichever order they come.
  void startService(bool blockPublished, test::Output output = test::Output::read);

  virtual std::string serviceProgram() const { return BRANTHOLM_SERVICE; }

  // The service's next console line, or "(nothing)".
  std::string nextServiceLine(std::chrono::milliseconds patience = 20s);

  // Runs one simulator command and fails the test unless it answers "ok".
  void publish(std::string_view command);
  // Turns the block live with the given revision, as a game that starts does.
  void activate(unsigned revision);
  // Publishes a block while the service runs, waits until the service has opened it,
  // and turns it live.
  void publishActiveBlock(unsigned revision);

  test::PipedProcess& service() { return *service_; }

  std::unique_ptr<test::PipedProcess> service_;
  std::unique_ptr<test::PipedProcess> simulator_;

 private:
  // Lines that came during start-up besides the expected ones, oldest first.
  std::deque<std::string> earlyLines_;
};

// The service started while a telemetry block exists already, as when the game runs
// first: no wait for the service's next open attempt.
class PublishedBlockTest : public ServiceTest {
 protected:
  void SetUp() override;

  // What the block holds before the service starts; a block of zeros by default.
  virtual void prepareBlock() {}
};

// One request on a fresh connection; nothing if no answer comes.
std::optional<test::Answer> ask(std::string_view bytes, bool head = false);

// The body of a GET of `target`, or "(no answer)".
std::string bodyOf(std::string_view target);

// The amounts in a "/fines" body, in order.
std::vector<std::int64_t> amountsIn(const std::string& finesBody);

// Whether the service's resident memory can be watched: the sanitizers keep freed
// memory in quarantine, and Windows processes run under Wine here.
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryWatched = true;
#else
inline constexpr bool kMemoryWatched = false;
#endif

// The resident memory of a process in KiB, once it has stopped changing (or after a
// bounded number of looks): closes reach the service a little after the clients make them.
long residentKibOnceSettled(std::intptr_t pid);

// Waits until the service answers on its port.
bool waitUntilServing(std::chrono::milliseconds patience);

}  // namespace brantholm::e2e
