// The service's executable against clients that misbehave.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <thread>
#include <utility>

#include "tests/e2e/service_fixture.h"

namespace brantholm::e2e {
namespace {

using test::Answer;
using test::Client;
using test::get;
using test::request;

const std::string kPendingFine = R"([{"offence":"Luz roja","amount":90}])"
                                 "\n";

class RobustnessTest : public PublishedBlockTest {
 protected:
  // A fine that no bad request may take or lose.
  void leaveAFinePending() {
    activate(12);
    publish("fine 90 Luz roja");
    ASSERT_EQ(nextServiceLine(), R"([velkor] multa: offence="Luz roja" amount=90)");
  }
};

struct BadRequest {
  std::string name;
  std::string bytes;
  std::optional<unsigned> status;  // nothing: the service waits for the rest, or closes
};

std::vector<BadRequest> badRequests() {
  return {
      {"garbage", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 binary junk\r\n\r\n", 400},
      {"truncated request line", "GET /fin", std::nullopt},
      {"request line only", "GET /fines HTTP/1.1\r\n", std::nullopt},
      {"no version", "GET /fines\r\n\r\n", 400},
      {"unsupported version", "GET /fines HTTP/2.0\r\nHost: x\r\n\r\n", 400},
      {"NUL in the target", std::string("GET /fi\0nes HTTP/1.1\r\nHost: x\r\n\r\n", 33), 400},
      {"NUL in a header", std::string("GET /fines HTTP/1.1\r\nHost: \0x\r\n\r\n", 33), 400},
      {"huge header", request("GET", "/fines", "X-Pad: " + std::string(64 * 1024, 'p') + "\r\n"), 431},
      {"many headers",
       request("GET", "/fines",
               [] {
                 std::string headers;
                 for (int i = 0; i < 2000; ++i) headers += "X-" + std::to_string(i) + ": v\r\n";
                 return headers;
               }()),
       431},
      {"huge Content-Length", request("POST", "/fines", "Content-Length: 99999999999999999999\r\n"), 400},
      {"Content-Length over the bound", request("POST", "/fines", "Content-Length: 1073741824\r\n"), 413},
      {"lying Content-Length", request("POST", "/health", "Content-Length: 100\r\n") + "short", std::nullopt},
      {"negative Content-Length", request("POST", "/fines", "Content-Length: -1\r\n"), 400},
      // Answered when the header is read; the faulty body then ends the connection.
      {"chunk size not hex", request("POST", "/health", "Transfer-Encoding: chunked\r\n") + "zz\r\n", 200},
      {"chunk size overflowing", request("POST", "/health", "Transfer-Encoding: chunked\r\n") + "fffffffffffffffff\r\n",
       200},
      {"bad escape", get("/%zzfines"), 400},
  };
}

TEST_F(RobustnessTest, BadRequestsGetErrorsAndTakeNoFine) {
  leaveAFinePending();
  for (const BadRequest& bad : badRequests()) {
    SCOPED_TRACE(bad.name);
    Client client(serviceEndpoint());
    ASSERT_TRUE(client.send(bad.bytes));
    if (bad.status) {
      const std::optional<Answer> answer = client.receive();
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, *bad.status);
      EXPECT_TRUE(client.closedByServer());
    }
  }
  EXPECT_EQ(service().waitForExit(0ms), std::nullopt) << "the service is still running";
  EXPECT_EQ(bodyOf("/fines"), kPendingFine);
}

void openIdleAndStalledConnections() {
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(std::make_unique<Client>(serviceEndpoint()));
    ASSERT_TRUE(idle.back()->connected()) << "connection " << i;
  }
  Client halfRequest(serviceEndpoint());
  ASSERT_TRUE(halfRequest.send("GET /health HTTP/1.1\r\nHost: 12"));
  // Pipelined requests whose answers are never read fill the socket both ways.
  Client neverReads(serviceEndpoint());
  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += get("/health");
  std::thread flooding([&] { neverReads.send(flood); });

  EXPECT_EQ(bodyOf("/health"), kHealthTrue);
  for (auto& client : idle) {
    const std::optional<Answer> answer = client->exchange(get("/health"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
  }
  neverReads.shutdown();
  flooding.join();
}

TEST_F(RobustnessTest, IdleAndStalledClientsHoldNoOneUp) {
  leaveAFinePending();
  openIdleAndStalledConnections();
  EXPECT_EQ(bodyOf("/fines"), kPendingFine);
  if (!kMemoryWatched) return;

  // The C library keeps heap pages that the socket layer's reusable per-connection
  // records still occupy, so the first crowd raises the resident size for good. What
  // must hold is that the memory of closed connections is reused, not added to.
  const std::intptr_t pid = service().nativeProcess();
  const long afterFirstCrowd = residentKibOnceSettled(pid);
  openIdleAndStalledConnections();
  constexpr long kSlackKib = 256;
  EXPECT_LE(residentKibOnceSettled(pid), afterFirstCrowd + kSlackKib)
      << "KiB after the first crowd: " << afterFirstCrowd;
}

}  // namespace
}  // namespace brantholm::e2e
