#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "service/router.h"

namespace brantholm {

struct [[nodiscard]] Listening {
  boost::asio::ip::tcp::endpoint endpoint;  // the bound one: a port of 0 is resolved
  boost::system::error_code error;
};

// Starts accepting HTTP connections on `endpoint`; whoever runs `ioc` serves them.
// Each connection stays open until its client closes it or sends a request that
// cannot be answered on it.
Listening listenHttp(boost::asio::io_context& ioc, const boost::asio::ip::tcp::endpoint& endpoint, RouteTable routes);

// Listens on `endpoint` and serves on the calling thread. Returns only when
// listening fails, with the reason.
[[nodiscard]] boost::system::error_code serveHttp(const boost::asio::ip::tcp::endpoint& endpoint, RouteTable routes);

}  // namespace brantholm
