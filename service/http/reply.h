#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/container/static_vector.hpp>

namespace brantholm {

// Text of an answer: a constant, which the program holds for its whole life and which
// is used in place, or a string made for this answer and owned. Answers made of
// constants only, as most are, cost no allocation.
class Text {
 public:
  Text() = default;
  // Only text known at compile time binds here, so it cannot dangle.
  template <std::size_t size>
  consteval Text(const char (&constant)[size]) : text_(std::string_view(constant, size - 1)) {}
  Text(std::string owned) : text_(std::move(owned)) {}

  [[nodiscard]] std::string_view view() const {
    return std::visit([](const auto& text) { return std::string_view(text); }, text_);
  }
  operator std::string_view() const { return view(); }
  [[nodiscard]] std::size_t size() const { return view().size(); }

  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }

 private:
  std::variant<std::string_view, std::string> text_;
};

struct Header {
  std::string_view name;  // a constant
  Text value;
};

// What a reply that opens the server's stream asks of it: the kinds of event the client
// is given, a bit each in the stream's own numbering, and the id of the last event it
// has seen when it resumes.
struct Subscription {
  std::uint64_t kinds = 0;
  std::optional<std::string> resumeAfter;
};

// What the server answers one request with, before it adds Date, Content-Length,
// Upgrade and Connection.
struct Reply {
  static constexpr std::size_t kMostHeaders = 8;

  unsigned status = 200;
  boost::container::static_vector<Header, kMostHeaders> headers;
  Text body;
  bool closeConnection = false;
  // A protocol the client must switch to for this resource, a constant: named in Upgrade
  // and marked in Connection as meant for this hop only.
  std::string_view upgrade = {};
  // The answer opens the server's stream: its body is the stream's events, with no
  // length known in advance.
  std::optional<Subscription> subscription = {};
};

inline constexpr char kPlainText[] = "text/plain; charset=utf-8";

// A reply whose body is plain UTF-8 text.
inline Reply textReply(unsigned status, Text body) {
  return Reply{status, {{"Content-Type", kPlainText}}, std::move(body)};
}

}  // namespace brantholm
