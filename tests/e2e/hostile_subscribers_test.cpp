// Subscribers of the event stream that a buggy or hostile local program would make:
// WebSockets that never read, a message that never ends, a flood of handshakes. The
// other subscribers must still get every fine, and the service's memory stay bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/write.hpp>

#include "tests/e2e/service_fixture.h"
#include "tests/event_stream_client.h"
#include "tests/websocket_client.h"

#ifdef __linux__
#include <sys/resource.h>
#endif

namespace brantholm::e2e {
namespace {

namespace net = boost::asio;
using net::ip::tcp;

const std::string kHandshake = test::request("GET", "/events",
                                             "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                             "Sec-WebSocket-Version: 13\r\n");

// A connection that has asked for the WebSocket and reads nothing from then on.
std::unique_ptr<tcp::socket> silentWebSocket() {
  auto socket = std::make_unique<tcp::socket>(test::clientContext());
  boost::system::error_code ec;
  socket->connect(serviceEndpoint(), ec);
  if (!ec) net::write(*socket, net::buffer(kHandshake), ec);
  return ec ? nullptr : std::move(socket);
}

class HostileSubscribersTest : public PublishedBlockTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PublishedBlockTest::SetUp());
    activate(12);
    publish("hold 0");
    webSocket_ = std::make_unique<test::WebSocketClient>(serviceEndpoint());
    ASSERT_TRUE(webSocket_->open());
    ASSERT_TRUE(webSocket_->next(20s));  // the health
    sse_ = std::make_unique<test::EventStreamClient>(serviceEndpoint());
    ASSERT_TRUE(sse_->next(20s));
  }

  // Publishes fines `first` to `last`, and checks both well-behaved subscribers get each.
  void expectEveryFineDelivered(int first, int last) {
    for (int amount = first; amount <= last; ++amount) {
      publish("fine " + std::to_string(amount) + " Carga excesiva");
      ASSERT_EQ(nextServiceLine(), fineLine(amount));
      const std::optional<test::SseEvent> event = sse_->next(20s);
      ASSERT_TRUE(event && event->name == "fine") << "fine " << amount;
      EXPECT_EQ(amountsIn("[" + event->data + "]"), (std::vector<std::int64_t>{amount}));
      EXPECT_EQ(webSocket_->next(20s), event->data);
    }
  }

  std::unique_ptr<test::WebSocketClient> webSocket_;
  std::unique_ptr<test::EventStreamClient> sse_;
};

#ifdef __linux__
TEST_F(HostileSubscribersTest, AThousandWebSocketsThatNeverRead) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  const long before = kMemoryWatched ? residentKibOnceSettled(service().nativeProcess()) : 0;

  std::vector<std::unique_ptr<tcp::socket>> silent;
  for (int i = 0; i < 1000; ++i) {
    silent.push_back(silentWebSocket());
    ASSERT_TRUE(silent.back()) << "connection " << i;
  }
  expectEveryFineDelivered(1, 20);
  if (kMemoryWatched) {
    constexpr long kBoundKib = 32 * 1024;  // far below what unbounded backlogs would take
    EXPECT_LE(residentKibOnceSettled(service().nativeProcess()), before + kBoundKib) << "KiB before: " << before;
  }
}
#endif

// A text frame that announces 2^62 bytes and streams them: the service answers 1009 at
// the header, without waiting for the payload, and closes.
TEST_F(HostileSubscribersTest, AMessageThatNeverEnds) {
  std::unique_ptr<tcp::socket> endless = silentWebSocket();
  ASSERT_TRUE(endless);
  const unsigned char header[] = {0x81, 0xFF, 0x40, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
  boost::system::error_code ec;
  net::write(*endless, net::buffer(header), ec);
  ASSERT_FALSE(ec);
  std::atomic<bool> streaming{true};
  std::thread writer([&] {
    const std::string payload(16384, 'x');
    for (boost::system::error_code ignored; streaming && !ignored;) net::write(*endless, net::buffer(payload), ignored);
  });
  expectEveryFineDelivered(1, 3);

  // The 101 answer, then a close frame with 1009.
  std::string received;
  char bytes[4096];
  while (test::waitReadable(*endless, 20s)) {
    const std::size_t count = endless->read_some(net::buffer(bytes), ec);
    received.append(bytes, count);
    if (ec) break;
  }
  streaming = false;
  endless->close(ec);
  writer.join();
  const std::size_t frames = received.find("\r\n\r\n");
  ASSERT_NE(frames, std::string::npos) << received;
  EXPECT_TRUE(received.starts_with("HTTP/1.1 101 "));
  const std::string_view tail = std::string_view(received).substr(frames + 4);
  EXPECT_NE(tail.find("\x88\x02\x03\xF1"), std::string_view::npos) << "no close frame with 1009";
}

TEST_F(HostileSubscribersTest, AFloodOfHandshakes) {
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    while (flooding) {
      for (int i = 0; i < 50; ++i) silentWebSocket();  // opened, asked, dropped at once
    }
  });
  expectEveryFineDelivered(1, 10);
  flooding = false;
  flood.join();
  EXPECT_EQ(amountsIn(bodyOf("/fines")).size(), 10u);
}

}  // namespace
}  // namespace brantholm::e2e
