// Every way a person or the system stops the service on POSIX ends each stream so that
// its client sees a stop, not a fault, says so on the console, and exits with status 0,
// even when nobody reads its output.
#include <signal.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/e2e/service_fixture.h"
#include "tests/event_stream_client.h"
#include "tests/http_test_client.h"
#include "tests/port_connections.h"
#include "tests/websocket_client.h"

namespace brantholm::e2e {
namespace {

enum class Stop { interrupt, terminate, hangUp, terminalClosed };
enum class Stream { webSocket, serverSentEvents };

std::string nameOf(Stop stop) {
  switch (stop) {
    case Stop::interrupt: return "Sigint";
    case Stop::terminate: return "Sigterm";
    case Stop::hangUp: return "Sighup";
    case Stop::terminalClosed: return "TerminalClosed";
  }
  return "?";
}

// The stream a client watches while the service stops, and what it must see at the end.
class Watcher {
 public:
  explicit Watcher(Stream stream) {
    if (stream == Stream::webSocket) {
      webSocket_.emplace(serviceEndpoint());
      watching_ = webSocket_->open() && webSocket_->next();
    } else {
      sse_.emplace(serviceEndpoint());
      watching_ = sse_->next().has_value();
    }
  }

  bool watching() const { return watching_; }

  // After the stop: a close frame with 1001 ("going away"), or the chunked body's last chunk.
  void expectCleanEnd() {
    if (webSocket_) {
      EXPECT_FALSE(webSocket_->next());
      EXPECT_EQ(webSocket_->closeCode(), 1001) << "going away";
    } else {
      EXPECT_TRUE(sse_->endedByServer());
      EXPECT_TRUE(sse_->complete()) << "the last chunk came";
    }
  }

 private:
  std::optional<test::WebSocketClient> webSocket_;
  std::optional<test::EventStreamClient> sse_;
  bool watching_ = false;
};

class StopTest : public ServiceTest, public ::testing::WithParamInterface<std::tuple<Stop, Stream>> {
 protected:
  Stop stop() const { return std::get<0>(GetParam()); }

  // A closing terminal is the service's controlling terminal going away under it.
  std::string serviceProgram() const override {
    return stop() == Stop::terminalClosed ? BRANTHOLM_SERVICE_ON_TERMINAL : BRANTHOLM_SERVICE;
  }

  void requestStop() {
    const auto pid = static_cast<pid_t>(service().nativeProcess());
    switch (stop()) {
      case Stop::interrupt: ASSERT_EQ(::kill(pid, SIGINT), 0); break;
      case Stop::terminate: ASSERT_EQ(::kill(pid, SIGTERM), 0); break;
      case Stop::hangUp: ASSERT_EQ(::kill(pid, SIGHUP), 0); break;
      case Stop::terminalClosed: ASSERT_TRUE(service().sendLine("close the terminal")); break;
    }
  }
};

// Beside the watcher, a kept-alive client that read its answer and one that does not
// read the overlay: one second after the exit, the port holds none of the service's
// connections but those in the system's short wait after a clean close.
TEST_P(StopTest, EndsTheStreamCleanlySaysSoAndExitsWithStatusZero) {
  constexpr int kTinyReceiveBuffer = 1024;
  Watcher watcher(std::get<1>(GetParam()));
  ASSERT_TRUE(watcher.watching());
  test::Client idle(serviceEndpoint());
  ASSERT_TRUE(idle.exchange(test::get("/health")));
  test::Client unread(serviceEndpoint(), kTinyReceiveBuffer);
  ASSERT_TRUE(unread.send(test::get("/overlay")));
  ASSERT_NO_FATAL_FAILURE(requestStop());
  watcher.expectCleanEnd();
  EXPECT_EQ(nextServiceLine(), "[velkor] detenido");
  EXPECT_EQ(service().waitForExit(20s), 0);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(test::connectionsBesidesTimeWait(serviceEndpoint().port()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(EveryStop, StopTest,
                         ::testing::Combine(::testing::Values(Stop::interrupt, Stop::terminate, Stop::hangUp,
                                                              Stop::terminalClosed),
                                            ::testing::Values(Stream::webSocket, Stream::serverSentEvents)),
                         [](const auto& info) {
                           return nameOf(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) == Stream::webSocket ? "WebSocket" : "Sse");
                         });

// Its output a pipe that nobody reads, full before the start: not a line gets through,
// the stop line included.
TEST_F(ServiceTest, StopsWhileItsOutputIsNeverRead) {
  service_.reset();
  ASSERT_NO_FATAL_FAILURE(startService(false, test::Output::unread));
  Watcher watcher(Stream::webSocket);
  ASSERT_TRUE(watcher.watching());

  ASSERT_EQ(::kill(static_cast<pid_t>(service().nativeProcess()), SIGTERM), 0);
  watcher.expectCleanEnd();
  EXPECT_EQ(service().waitForExit(20s), 0) << "ended while its output was still unread";
}

}  // namespace
}  // namespace brantholm::e2e
