// The service's executable end to end: its console, its answers, and fines published
// by the simulator.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <algorithm>
#include <atomic>
#include <fstream>
#include <numeric>
#include <sstream>
#include <thread>

#include "tests/e2e/service_fixture.h"
#include "tests/event_stream_client.h"
#include "tests/websocket_client.h"

namespace brantholm::e2e {
namespace {

using test::Answer;
using test::get;
using test::Headers;
using test::kDate;
using test::request;

const std::string kPlainText = "text/plain; charset=utf-8";

TEST_F(ServiceTest, ReportsTheBlockOnceItIsPublished) {
  const std::optional<Answer> before = ask(get("/health"));
  ASSERT_TRUE(before);
  EXPECT_EQ(before->status, 200u);
  EXPECT_EQ(before->headers, (Headers{{"Content-Type", kPlainText},
                                      {"Access-Control-Allow-Origin", "*"},
                                      {"Date", kDate},
                                      {"Content-Length", "29"}}));
  EXPECT_EQ(before->body, kHealthFalse);

  publish("create");
  EXPECT_EQ(nextServiceLine(), kOpenNotice);
  EXPECT_EQ(bodyOf("/health"), kHealthTrue);
}

struct PublishedFine {
  std::string command;
  std::string consoleLine;
  std::string finesBody;
};

TEST_F(PublishedBlockTest, DeliversEachFineOnceInBothFlagModes) {
  const PublishedFine fines[] = {
      {"fine 120 Exceso de velocidad", R"([velkor] multa: offence="Exceso de velocidad" amount=120)",
       R"([{"offence":"Exceso de velocidad","amount":120}])"},
      {"fine -40 Señal <roja> & \"stop\"", R"([velkor] multa: offence="Señal <roja> & \"stop\"" amount=-40)",
       R"([{"offence":"Señal \u003croja\u003e \u0026 \"stop\"","amount":-40}])"},
  };
  for (const unsigned revision : {10u, 12u}) {
    SCOPED_TRACE(revision);
    // The revision counts from the next activation, as when a game starts.
    publish("active 0");
    activate(revision);
    for (const PublishedFine& fine : fines) {
      publish(fine.command);
      EXPECT_EQ(nextServiceLine(), fine.consoleLine);
      const std::optional<Answer> answer = ask(get("/fines"));
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->headers, (Headers{{"Content-Type", "application/json"},
                                          {"Access-Control-Allow-Origin", "*"},
                                          {"Date", kDate},
                                          {"Content-Length", std::to_string(fine.finesBody.size() + 1)}}));
      EXPECT_EQ(answer->body, fine.finesBody + "\n");
      EXPECT_EQ(bodyOf("/fines"), "[]\n");
    }
  }
}

TEST_F(PublishedBlockTest, HeadDrainsWithoutABody) {
  activate(12);
  publish("fine 75 Luces apagadas");
  ASSERT_EQ(nextServiceLine(), R"([velkor] multa: offence="Luces apagadas" amount=75)");
  const std::optional<Answer> head = ask(request("HEAD", "/fines"), true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200u);
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(bodyOf("/fines"), "[]\n");
}

TEST_F(ServiceTest, AnswersOtherPathsAndRedirectsUncleanOnes) {
  const std::optional<Answer> missing = ask(get("/fines/"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404u);
  EXPECT_EQ(missing->headers, (Headers{{"Content-Type", kPlainText},
                                       {"X-Content-Type-Options", "nosniff"},
                                       {"Date", kDate},
                                       {"Content-Length", "19"}}));
  EXPECT_EQ(missing->body, "404 page not found\n");

  for (const char* target : {"//fines", "/x/../fines"}) {
    SCOPED_TRACE(target);
    const std::optional<Answer> moved = ask(get(target));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 301u);
    EXPECT_EQ(moved->headers, (Headers{{"Location", "/fines"}, {"Date", kDate}, {"Content-Length", "0"}}));
  }
}

// A game whose publisher raises a flag for each fine has one raised when the service
// starts: the first poll follows the open at once and records that fine, once; the next
// one is recorded too.
class FineBeforeStartTest : public PublishedBlockTest {
 protected:
  void prepareBlock() override {
    publish("revision 10");
    publish("raw 3436 45786365736f");      // "Exceso"
    publish("raw 4216 3700000000000000");  // 55
    publish("raw 4304 01");
    publish("active 1");
  }
};

TEST_F(FineBeforeStartTest, IsRecordedOnceAndSoIsTheNext) {
  EXPECT_EQ(nextServiceLine(), R"([velkor] multa: offence="Exceso" amount=55)");
  EXPECT_EQ(bodyOf("/fines"), R"([{"offence":"Exceso","amount":55}])"
                              "\n");
  publish("sleep 400");  // polls that see the same pulse still up
  publish("raw 4304 00");
  publish("sleep 400");  // the pulse's end, seen by a poll
  publish("fine 60 Luz roja");
  EXPECT_EQ(nextServiceLine(), R"([velkor] multa: offence="Luz roja" amount=60)");
  EXPECT_EQ(bodyOf("/fines"), R"([{"offence":"Luz roja","amount":60}])"
                              "\n");
}

class DeliveryTest : public PublishedBlockTest {
 protected:
  // `clients` drain "/fines" in a loop while fines 1..count are published in flip mode,
  // each once the service has reported the one before, so that no flip goes unseen
  // however slow the machine: each must reach exactly one client, and each client must
  // get its share in the order of detection.
  void deliverExactlyOnce(int clients, int count) {
    activate(12);
    publish("hold 0");
    std::atomic<bool> publishing{true};
    std::vector<std::vector<std::int64_t>> received(clients);
    std::vector<std::thread> drainers;
    for (auto& amounts : received) {
      drainers.emplace_back([&publishing, &amounts] {
        for (bool last = false; !last;) {
          last = !publishing;
          const std::vector<std::int64_t> batch = amountsIn(bodyOf("/fines"));
          amounts.insert(amounts.end(), batch.begin(), batch.end());
          std::this_thread::sleep_for(10ms);
        }
      });
    }
    for (int amount = 1; amount <= count; ++amount) {
      publish("fine " + std::to_string(amount) + " Carga excesiva");
      ASSERT_EQ(nextServiceLine(), fineLine(amount));
    }
    publishing = false;
    for (std::thread& drainer : drainers) drainer.join();

    std::vector<std::int64_t> all;
    for (const auto& amounts : received) {
      EXPECT_TRUE(std::is_sorted(amounts.begin(), amounts.end()));
      all.insert(all.end(), amounts.begin(), amounts.end());
    }
    std::sort(all.begin(), all.end());
    std::vector<std::int64_t> expected(static_cast<std::size_t>(count));
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(all, expected);
  }
};

TEST_F(DeliveryTest, TwoClientsDrainingTogetherGetEachFineOnce) { deliverExactlyOnce(2, 12); }

TEST_F(DeliveryTest, SixteenClientsUnderLoadGetEachFineOnce) { deliverExactlyOnce(16, 200); }

TEST_F(ServiceTest, ASecondCopyEndsWithTheErrorLineAndStatusOne) {
  test::PipedProcess second(BRANTHOLM_SERVICE, test::Ending::kill);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.nextLine(20s), kBanner);
  EXPECT_EQ(second.nextLine(20s), kHttpLine);
  // The address, the system's own words (not a number Boost has no text for), and the
  // likely cause.
  const std::string error = second.nextLine(20s).value_or("(nothing)");
  EXPECT_TRUE(error.starts_with("[velkor] error: no se puede escuchar en 127.0.0.1:25556: ")) << error;
  EXPECT_TRUE(error.ends_with(": probablemente otra copia de Brantholm, abierta en otra ventana)")) << error;
  EXPECT_EQ(error.find("Unknown error"), std::string::npos) << error;
#ifndef _WIN32
  EXPECT_NE(error.find(": Address already in use (otro programa"), std::string::npos) << error;
#endif
  EXPECT_EQ(second.waitForExit(20s), 1);
  EXPECT_EQ(second.nextLine(1s), std::nullopt) << "the error line is the last one";
  EXPECT_EQ(bodyOf("/health"), kHealthFalse) << "the first copy keeps serving";
}

#ifndef _WIN32
// The system's stop ends each stream so that its client sees a stop, not a fault, and
// the service with status 0.
TEST_F(ServiceTest, SigtermEndsEveryStreamCleanlyAndTheServiceWithStatusZero) {
  test::WebSocketClient webSocket(serviceEndpoint());
  ASSERT_TRUE(webSocket.open());
  ASSERT_TRUE(webSocket.next());
  test::EventStreamClient sse(serviceEndpoint());
  ASSERT_TRUE(sse.next());

  ASSERT_EQ(::kill(static_cast<pid_t>(service().nativeProcess()), SIGTERM), 0);
  EXPECT_FALSE(webSocket.next());
  EXPECT_EQ(webSocket.closeCode(), 1001) << "going away";
  EXPECT_TRUE(sse.endedByServer());
  EXPECT_TRUE(sse.complete()) << "the last chunk came";
  EXPECT_EQ(nextServiceLine(), "[velkor] detenido");
  EXPECT_EQ(service().waitForExit(20s), 0);
}

// The states of this network namespace's TCP sockets on the service's port, as the
// kernel lists them (hexadecimal, "01" established, "04" and "05" FIN-WAIT, "06"
// TIME-WAIT), the listener's "0A" among them while it listens.
std::vector<std::string> serviceSideStates() {
  std::ostringstream port;
  port << ':' << std::uppercase << std::hex << serviceEndpoint().port();
  std::vector<std::string> states;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);  // the column names
    while (std::getline(file, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (local.ends_with(port.str())) states.push_back(state);
    }
  }
  return states;
}

// Subscribers that never read hold the service's last writes; the stop resets them at
// the end of its bound, so that the process leaves no connection behind, half closed,
// and a copy started at once listens.
TEST_F(ServiceTest, SigtermLeavesNoConnectionOfSubscribersThatNeverRead) {
  constexpr int kTinyReceiveBuffer = 1024;
  std::vector<std::unique_ptr<test::Client>> stalled;
  for (int i = 0; i < 3; ++i) {
    stalled.push_back(std::make_unique<test::Client>(serviceEndpoint(), kTinyReceiveBuffer));
    ASSERT_TRUE(stalled.back()->send(get("/events?events=all")));
    ASSERT_TRUE(stalled.back()->receive(/*head=*/true)) << "subscribed";
  }

  ASSERT_EQ(::kill(static_cast<pid_t>(service().nativeProcess()), SIGTERM), 0);
  EXPECT_EQ(nextServiceLine(), "[velkor] detenido");
  ASSERT_EQ(service().waitForExit(20s), 0);
  for (const std::string& state : serviceSideStates()) {
    EXPECT_TRUE(state == "06" || state == "07") << "a connection in state " << state << " outlived the service";
  }
  for (auto& client : stalled) {
    const std::optional<boost::system::error_code> end = client->readToEnd();
    ASSERT_TRUE(end) << "the connection outlived the service";
    EXPECT_TRUE(*end == boost::asio::error::connection_reset || *end == boost::asio::error::eof) << end->message();
  }
  ASSERT_NO_FATAL_FAILURE(startService(false));
  EXPECT_EQ(bodyOf("/health"), kHealthFalse);
}
#endif

}  // namespace
}  // namespace brantholm::e2e
