#include "service/port_probe.h"

#include <string>
#include <string_view>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace brantholm {
namespace {

constexpr std::string_view kRequest = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// Our answer is a few hundred bytes; a program that sends more is not us.
constexpr std::size_t kMaxAnswer = 1024;

bool looksLikeOurHealth(std::string_view answer) {
  return answer.starts_with("HTTP/1.1 200 ") && answer.find("\r\n\r\n{\"ok\":true,\"connected\":") != answer.npos;
}

}  // namespace

bool answersLikeThisService(const boost::asio::ip::tcp::endpoint& endpoint, std::chrono::milliseconds patience) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  std::string answer;
  auto buffer = boost::asio::dynamic_buffer(answer, kMaxAnswer);
  socket.async_connect(endpoint, [&](const boost::system::error_code& connectError) {
    if (connectError) return;
    boost::asio::async_write(
        socket, boost::asio::buffer(kRequest), [&](const boost::system::error_code& writeError, std::size_t) {
          if (writeError) return;
          // Until the answer ends with the connection, or fills the buffer.
          boost::asio::async_read(socket, buffer, [](const boost::system::error_code&, std::size_t) {});
        });
  });
  io.run_for(patience);
  return looksLikeOurHealth(answer);
}

}  // namespace brantholm
