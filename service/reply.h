#pragma once

#include <string>
#include <utility>
#include <vector>

namespace brantholm {

struct Header {
  std::string name;
  std::string value;
};

// What the server answers one request with, before it adds Date, Content-Length
// and Connection.
struct Reply {
  unsigned status = 200;
  std::vector<Header> headers;
  std::string body;
  bool closeConnection = false;
};

inline constexpr const char* kPlainText = "text/plain; charset=utf-8";

// A reply whose body is plain UTF-8 text.
inline Reply textReply(unsigned status, std::string body) {
  return Reply{status, {{"Content-Type", kPlainText}}, std::move(body)};
}

}  // namespace brantholm
