#include "service/http/response_bytes.h"

#include <charconv>

#include <boost/beast/http/status.hpp>

#include "service/http/tokens.h"

namespace brantholm {
namespace {

void appendNumber(std::string& out, std::size_t number) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, result.ptr);
}

void appendHeader(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

// One Connection header with every token the answer needs: Upgrade, when it names a
// protocol, and whether the connection stays open where the version does not imply it.
void appendConnection(std::string& out, bool upgrade, unsigned version, bool keepAlive) {
  std::string_view persistence;
  if (version == 10 && keepAlive) persistence = "keep-alive";
  if (version == 11 && !keepAlive) persistence = "close";
  if (!upgrade && persistence.empty()) return;
  out += "Connection: ";
  if (upgrade) out += persistence.empty() ? "Upgrade" : "Upgrade, ";
  out += persistence;
  out += "\r\n";
}

}  // namespace

void appendResponse(std::string& out, const Reply& reply, const Exchange& exchange, std::string_view date) {
  out += exchange.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  appendNumber(out, reply.status);
  out += ' ';
  out += boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(reply.status));
  out += "\r\n";
  // Values lose surrounding blanks, which a header line cannot carry.
  for (const Header& header : reply.headers) appendHeader(out, header.name, trimBlanks(header.value));
  appendHeader(out, "Date", date);
  // HTTP forbids a Content-Length on a 204.
  if (reply.subscription) {
    if (exchange.version == 11) appendHeader(out, "Transfer-Encoding", "chunked");
  } else if (reply.status != 204) {
    out += "Content-Length: ";
    appendNumber(out, reply.body.size());
    out += "\r\n";
  }
  if (!reply.upgrade.empty()) appendHeader(out, "Upgrade", reply.upgrade);
  appendConnection(out, !reply.upgrade.empty(), exchange.version, keepsAlive(reply, exchange));
  out += "\r\n";
  if (!exchange.head) out += reply.body.view();
}

}  // namespace brantholm
