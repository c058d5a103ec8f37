// What a copy that cannot listen tells the player, and how it tells another copy from
// another holder of the port.
#include "service/listen_failure.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "capture/event_log.h"
#include "service/port_probe.h"
#include "service/routes.h"
#include "service/server/http_server.h"

namespace brantholm {
namespace {

namespace net = boost::asio;
using net::ip::tcp;
using namespace std::chrono_literals;

const std::string kAnotherCopy =
    " (otro programa usa ya ese puerto: probablemente otra copia de Brantholm, abierta en otra ventana)";
const std::string kTryAgain =
    " (el puerto aún se está cerrando o lo usa otro programa: vuelve a intentarlo dentro de un minuto)";
const std::string kReserved =
    " (el puerto está reservado o lo usa en exclusiva otro programa: `netsh interface ipv4 show excludedportrange "
    "protocol=tcp` muestra los rangos que reserva Windows; reiniciar Windows suele liberarlo)";

// Only a taken port (10048, EADDRINUSE) is worth asking, and only there does the answer
// change the hint; access denied (10013, EACCES) has its own; others have none.
TEST(ListenFailureTest, EachErrorAndAnswerGetsItsHint) {
  struct Case {
    net::error::basic_errors error;
    bool holderAnswersLikeUs;
    std::string hint;
  };
  const Case cases[] = {
      {net::error::address_in_use, true, kAnotherCopy}, {net::error::address_in_use, false, kTryAgain},
      {net::error::access_denied, true, kReserved},     {net::error::access_denied, false, kReserved},
      {net::error::no_buffer_space, true, ""},          {net::error::no_buffer_space, false, ""},
  };
  for (const Case& c : cases) {
    const boost::system::error_code error = net::error::make_error_code(c.error);
    const std::string text = listenFailureText("127.0.0.1:25556", error, c.holderAnswersLikeUs);
    SCOPED_TRACE(text);
    EXPECT_TRUE(text.starts_with("no se puede escuchar en 127.0.0.1:25556: "));
    for (const std::string& hint : {kAnotherCopy, kTryAgain, kReserved}) {
      EXPECT_EQ(text.ends_with(hint), hint == c.hint) << hint;
    }
    EXPECT_EQ(portHolderWorthAsking(error), c.error == net::error::address_in_use);
  }
}

// A port's holder that takes connections and answers as told, or not at all.
class PortHolder {
 public:
  explicit PortHolder(std::optional<std::string> answer) : acceptor_(io_, {net::ip::address_v4::loopback(), 0}) {
    thread_ = std::thread([this, answer = std::move(answer)] {
      tcp::socket socket(io_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      if (error) return;
      std::string request;
      net::read_until(socket, net::dynamic_buffer(request), "\r\n\r\n", error);
      if (answer) {
        net::write(socket, net::buffer(*answer), error);
        return;
      }
      char byte;
      socket.read_some(net::buffer(&byte, 1), error);  // until the prober gives up
    });
  }
  ~PortHolder() { thread_.join(); }
  tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }

 private:
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

TEST(PortProbeTest, OnlyAnAnswerLikeOursCountsAsAnotherCopy) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 29\r\n\r\n{\"ok\":true,\"connected\":false}", true},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false},
      {"SSH-2.0-OpenSSH_9.2\r\n", false},
      {std::nullopt, false},  // takes the connection and never answers
  };
  for (const auto& [answer, likeUs] : cases) {
    PortHolder holder(answer);
    EXPECT_EQ(answersLikeThisService(holder.endpoint(), 2s), likeUs) << answer.value_or("(no answer)");
  }
}

TEST(PortProbeTest, TheServiceItselfAnswersLikeUs) {
  EventLog log;
  HttpServer server(bridgeRoutes(log));
  const Listening listening = server.listen({net::ip::address_v4::loopback(), 0});
  ASSERT_FALSE(listening.error);
  std::thread serving([&server] { EXPECT_FALSE(server.run()); });
  EXPECT_TRUE(answersLikeThisService(listening.endpoint, 20s));
  server.stop();
  serving.join();
}

TEST(PortProbeTest, AClosedPortDoesNotAnswer) {
  tcp::endpoint closed;
  {
    net::io_context io;
    tcp::acceptor acceptor(io, {net::ip::address_v4::loopback(), 0});
    closed = acceptor.local_endpoint();
  }
  EXPECT_FALSE(answersLikeThisService(closed, 2s));
}

}  // namespace
}  // namespace brantholm
