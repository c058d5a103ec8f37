#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>

namespace brantholm {

// Where the service listens. Clients are configured with it, so it never changes.
inline constexpr unsigned short kServicePort = 25556;

[[nodiscard]] boost::asio::ip::tcp::endpoint serviceEndpoint();

// The address as players and clients write it: "127.0.0.1:25556".
[[nodiscard]] std::string serviceAddressText();

}  // namespace brantholm
