#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "service/server/topic.h"
#include "service/server/connection_table.h"
#include "service/http/router.h"

namespace brantholm {

struct [[nodiscard]] Listening {
  boost::asio::ip::tcp::endpoint endpoint;  // the bound one: a port of 0 is resolved
  boost::system::error_code error;
};

// An HTTP server on one thread. Each connection stays open until its client closes it,
// sends a request that cannot be answered on it, waits longer than `deadlines` allow,
// or is chosen to make room when a new connection would exceed `connectionCap` (see
// `ConnectionTable`). Given a topic's feed, replies with a subscription open the
// topic's live stream: the feed wakes the server's thread, which takes the new records
// and gives each to every subscriber.
//
// Linux waits on its own epoll set, so that a request costs one read and one write;
// Windows uses Asio's completion ports.
class HttpServer {
 public:
  explicit HttpServer(RouteTable routes, std::size_t connectionCap = kNoConnectionCap,
                      std::optional<EventFeed> events = std::nullopt, ConnectionDeadlines deadlines = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds `endpoint` and starts accepting connections there.
  Listening listen(const boost::asio::ip::tcp::endpoint& endpoint);
  // Serves on the calling thread until `stop()` (no error), or until waiting fails: the reason.
  [[nodiscard]] boost::system::error_code run();
  // Makes `run()` return; from any thread.
  void stop();

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace brantholm
