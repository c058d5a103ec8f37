#include "service/http/request_origin.h"

#include <array>
#include <charconv>
#include <string>
#include <string_view>

#include <boost/beast/core/string.hpp>

#include "service/http/path_clean.h"

namespace brantholm {
namespace {

constexpr std::array<std::string_view, 3> kOwnNames = {"127.0.0.1", "localhost", "[::1]"};
// How much of a refused Host the answer repeats: enough to recognise it.
constexpr std::size_t kHostShown = 64;

// Nothing, or a colon and a port number.
bool isPortOrNothing(std::string_view rest) {
  if (rest.empty()) return true;
  if (rest.size() < 2 || rest.size() > 6 || rest.front() != ':') return false;
  unsigned port = 0;
  const std::string_view digits = rest.substr(1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  return error == std::errc{} && end == digits.data() + digits.size() && port <= 65535;
}

bool isOwnHost(std::string_view host) {
  for (const std::string_view name : kOwnNames) {
    if (host.size() >= name.size() && boost::beast::iequals(host.substr(0, name.size()), name)) {
      return isPortOrNothing(host.substr(name.size()));
    }
  }
  return false;
}

// The refused Host as the answer names it: printable ASCII as it came, any other byte,
// a quote and a backslash as \xHH, cut at kHostShown bytes. It is the sender's text, so
// nothing in it may pass for the answer's own.
std::string shownHost(std::string_view host) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  for (const char c : host.substr(0, kHostShown)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\') {
      shown += c;
    } else {
      shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
    }
  }
  if (host.size() > kHostShown) shown += "...";
  return shown;
}

// The name a request is addressed to when it is not one of the service's own, else
// nothing. An absolute-form target's authority decides, whatever Host says; only a Host
// may be empty, for a client that names no host.
std::optional<std::string_view> foreignName(const RequestHead& head) {
  const std::optional<RequestTarget> target = splitRequestTarget(head.target);
  if (target && target->authority) {
    if (isOwnHost(*target->authority)) return std::nullopt;
    return target->authority;
  }
  if (head.host.empty() || isOwnHost(head.host)) return std::nullopt;
  return head.host;
}

Reply forbiddenReply(Text body) {
  Reply reply = textReply(403, std::move(body));
  reply.headers.push_back({"X-Content-Type-Options", "nosniff"});
  return reply;
}

}  // namespace

std::optional<Reply> originRefusal(const RequestHead& head, RouteEffect effect) {
  if (const std::optional<std::string_view> name = foreignName(head)) {
    return forbiddenReply("403 Forbidden: this service answers as 127.0.0.1, localhost or [::1], not as \"" +
                          shownHost(*name) + "\"\n");
  }
  if (effect != RouteEffect::changesState) return std::nullopt;
  if (head.fetchSite == "cross-site") return forbiddenReply("403 Forbidden: not for pages of other sites\n");
  if (head.speculative) {
    return forbiddenReply(
        "403 Forbidden: not for a browser's prefetch, prerender or preview; open the address itself\n");
  }
  return std::nullopt;
}

}  // namespace brantholm
