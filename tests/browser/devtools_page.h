#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brantholm::test {

// The page of a browser, read over the DevTools protocol. No wait is unbounded.
class DevToolsPage {
 public:
  static constexpr std::chrono::milliseconds kPatience{10000};

  // Connects to the browser's first page; nothing if it is not listed or will not talk.
  static std::unique_ptr<DevToolsPage> connect(unsigned short port);
  ~DevToolsPage();

  // What a JavaScript expression evaluates to in the page, as a string; nothing when it
  // throws or no answer comes.
  std::optional<std::string> evaluate(std::string_view expression);

  // Lays the page out in a viewport of exactly this size, whatever the window's frame takes;
  // true once the browser has taken it.
  bool setViewport(int width, int height);

  // Loads `url` in the page, as the address bar does; true once the browser has begun to.
  bool navigate(std::string_view url);

  // Evaluates `expression` until it gives `expected`; returns the last value seen.
  std::string waitFor(std::string_view expression, std::string_view expected, std::chrono::milliseconds patience);

 private:
  struct Connection;
  explicit DevToolsPage(std::unique_ptr<Connection> connection);

  // Sends a DevTools command and returns the browser's answer to it, or nothing.
  std::optional<std::string> call(std::string_view method, std::string_view params);

  std::unique_ptr<Connection> connection_;
  int lastId_ = 0;
};

}  // namespace brantholm::test
