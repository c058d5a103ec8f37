#include "service/service_address.h"

#include <boost/asio/ip/address_v4.hpp>

namespace brantholm {

boost::asio::ip::tcp::endpoint serviceEndpoint() { return {boost::asio::ip::address_v4::loopback(), kServicePort}; }

std::string serviceAddressText() {
  return boost::asio::ip::address_v4::loopback().to_string() + ":" + std::to_string(kServicePort);
}

}  // namespace brantholm
