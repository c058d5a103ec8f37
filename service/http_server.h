#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "service/router.h"

namespace brantholm {

struct [[nodiscard]] Listening {
  boost::asio::ip::tcp::endpoint endpoint;  // the bound one: a port of 0 is resolved
  boost::system::error_code error;
};

inline constexpr std::size_t kNoConnectionCap = std::numeric_limits<std::size_t>::max();

// How many connections to keep open at once in a process allowed `descriptorLimit`
// descriptors (nothing: no such limit), so that opening the telemetry block and
// accepting a connection always find a descriptor free.
[[nodiscard]] std::size_t connectionCapFor(std::optional<std::uint64_t> descriptorLimit);

// Starts accepting HTTP connections on `endpoint`; whoever runs `ioc` serves them.
// Each connection stays open until its client closes it, sends a request that cannot
// be answered on it, or is the least recently active one when a new connection would
// exceed `connectionCap`.
Listening listenHttp(boost::asio::io_context& ioc, const boost::asio::ip::tcp::endpoint& endpoint, RouteTable routes,
                     std::size_t connectionCap = kNoConnectionCap);

// Listens on `endpoint` and serves on the calling thread. Returns only when
// listening fails, with the reason.
[[nodiscard]] boost::system::error_code serveHttp(const boost::asio::ip::tcp::endpoint& endpoint, RouteTable routes,
                                                  std::size_t connectionCap);

}  // namespace brantholm
