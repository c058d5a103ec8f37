#include "platform/listen_socket.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "service/server/http_server.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace brantholm {
namespace {

namespace net = boost::asio;
using net::ip::tcp;

#ifdef _WIN32
using OptionSize = int;
#else
using OptionSize = socklen_t;
#endif

int socketOption(tcp::acceptor& acceptor, int option) {
  int value = 0;
  OptionSize size = sizeof value;
  getsockopt(acceptor.native_handle(), SOL_SOCKET, option, reinterpret_cast<char*>(&value), &size);
  return value;
}

TEST(ListenSocketTest, ClaimsTheAddressAsThePlatformNeeds) {
  net::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::v4());
  ASSERT_EQ(claimListenAddress(acceptor.native_handle()), 0);
#ifdef _WIN32
  EXPECT_EQ(socketOption(acceptor, SO_EXCLUSIVEADDRUSE), 1);
  EXPECT_EQ(socketOption(acceptor, SO_REUSEADDR), 0) << "would let this socket take over an address in use";
#else
  EXPECT_EQ(socketOption(acceptor, SO_REUSEADDR), 1);
#endif
}

TEST(ListenSocketTest, ReportsTheSystemsErrorForAClosedSocket) {
  net::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::v4());
  const NativeSocket closed = acceptor.native_handle();
  acceptor.close();
  EXPECT_NE(claimListenAddress(closed), 0);
}

// The threat on Windows: a program that sets SO_REUSEADDR binding the service's address
// beside it. Refused there only thanks to SO_EXCLUSIVEADDRUSE (Linux refuses it anyway).
TEST(ListenSocketTest, AnotherSocketWithReuseAddressCannotBindBesideTheService) {
  HttpServer server({});
  const Listening listening = server.listen({net::ip::address_v4::loopback(), 0});
  ASSERT_FALSE(listening.error) << listening.error.message();

  net::io_context ioc;
  tcp::acceptor intruder(ioc, tcp::v4());
  intruder.set_option(net::socket_base::reuse_address(true));
  boost::system::error_code ec;
  intruder.bind(listening.endpoint, ec);
  EXPECT_TRUE(ec) << "bound " << listening.endpoint;
}

}  // namespace
}  // namespace brantholm
