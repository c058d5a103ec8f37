#include "tests/browser/devtools_page.h"

#include <regex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include "service/http/path_clean.h"
#include "tests/http_test_client.h"
#include "text/json_string.h"

namespace brantholm::test {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using net::ip::tcp;

// The DevTools path of the first page the browser lists, or nothing.
std::optional<std::string> firstPagePath(const tcp::endpoint& endpoint) {
  Client client(endpoint);
  const std::optional<Answer> answer = client.exchange(get("/json/list"));
  if (!answer || answer->status != 200) return std::nullopt;
  static const std::regex page(R"re("webSocketDebuggerUrl"\s*:\s*"ws://[^/"]+(/devtools/page/[^"]+)")re");
  std::smatch match;
  if (!std::regex_search(answer->body, match, page)) return std::nullopt;
  return match[1].str();
}

}  // namespace

struct DevToolsPage::Connection {
  net::io_context ioc;
  beast::websocket::stream<beast::tcp_stream> socket{ioc};

  // Runs one asynchronous operation to its end, or gives up on the connection.
  template <class Start>
  bool finish(Start start) {
    bool done = false;
    beast::error_code result;
    start([&](beast::error_code ec, auto&&...) {
      done = true;
      result = ec;
    });
    ioc.restart();
    ioc.run_for(kPatience);
    if (!done) {
      beast::get_lowest_layer(socket).close();
      ioc.restart();
      ioc.run();
    }
    return done && !result;
  }
};

DevToolsPage::DevToolsPage(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

DevToolsPage::~DevToolsPage() = default;

std::unique_ptr<DevToolsPage> DevToolsPage::connect(unsigned short port) {
  const tcp::endpoint endpoint{net::ip::address_v4::loopback(), port};
  std::optional<std::string> path;
  // The page is listed a moment after the port is open.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!(path = firstPagePath(endpoint)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!path) return nullptr;
  auto connection = std::make_unique<Connection>();
  auto& socket = connection->socket;
  if (!connection->finish([&](auto handler) { beast::get_lowest_layer(socket).async_connect(endpoint, handler); })) {
    return nullptr;
  }
  const std::string host = "127.0.0.1:" + std::to_string(port);
  if (!connection->finish([&](auto handler) { socket.async_handshake(host, *path, handler); })) return nullptr;
  socket.text(true);
  return std::unique_ptr<DevToolsPage>(new DevToolsPage(std::move(connection)));
}

std::optional<std::string> DevToolsPage::call(std::string_view method, std::string_view params) {
  const int id = ++lastId_;
  const std::string message = R"({"id":)" + std::to_string(id) + R"(,"method":")" + std::string(method) +
                              R"(","params":)" + std::string(params) + "}";
  auto& socket = connection_->socket;
  if (!connection_->finish([&](auto handler) { socket.async_write(net::buffer(message), handler); })) {
    return std::nullopt;
  }
  const std::regex ownAnswer(R"(^\{"id":)" + std::to_string(id) + ",");
  // Whatever else comes first is the page's events.
  for (;;) {
    beast::flat_buffer buffer;
    if (!connection_->finish([&](auto handler) { socket.async_read(buffer, handler); })) return std::nullopt;
    std::string reply = beast::buffers_to_string(buffer.data());
    if (std::regex_search(reply, ownAnswer)) return reply;
  }
}

std::optional<std::string> DevToolsPage::evaluate(std::string_view expression) {
  // Percent-encoded in the page, the value needs no JSON reader here.
  std::string encoded;
  appendJsonString(encoded, "encodeURIComponent(String(" + std::string(expression) + "))");
  const std::optional<std::string> reply =
      call("Runtime.evaluate", R"({"returnByValue":true,"expression":)" + encoded + "}");
  static const std::regex value(R"re("value":"([^"]*)")re");
  std::smatch match;
  if (!reply || reply->find(R"("exceptionDetails")") != std::string::npos || !std::regex_search(*reply, match, value)) {
    return std::nullopt;
  }
  return percentDecode(match[1].str());
}

bool DevToolsPage::setViewport(int width, int height) {
  const std::string params = R"({"width":)" + std::to_string(width) + R"(,"height":)" + std::to_string(height) +
                             R"(,"deviceScaleFactor":1,"mobile":false})";
  const std::optional<std::string> reply = call("Emulation.setDeviceMetricsOverride", params);
  return reply && reply->find(R"("error")") == std::string::npos;
}

bool DevToolsPage::navigate(std::string_view url) {
  std::string params = R"({"url":)";
  appendJsonString(params, url);
  params += '}';
  const std::optional<std::string> reply = call("Page.navigate", params);
  return reply && reply->find(R"("error")") == std::string::npos && reply->find(R"("errorText")") == std::string::npos;
}

std::string DevToolsPage::waitFor(std::string_view expression, std::string_view expected,
                                  std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::string last;
  for (;;) {
    last = evaluate(expression).value_or("(no value)");
    if (last == expected || std::chrono::steady_clock::now() >= deadline) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace brantholm::test
