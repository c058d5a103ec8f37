#pragma once

#include <chrono>

#include <boost/asio/ip/tcp.hpp>

namespace brantholm {

// Whether whatever holds `endpoint` answers "/health" as this service does, within
// `patience`: tells another copy from a port that is still closing or that another
// program holds.
[[nodiscard]] bool answersLikeThisService(const boost::asio::ip::tcp::endpoint& endpoint,
                                          std::chrono::milliseconds patience);

}  // namespace brantholm
