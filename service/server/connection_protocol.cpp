#include "service/server/connection_protocol.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>

#include "service/websocket/websocket_handshake.h"

namespace brantholm {
namespace {

namespace http = boost::beast::http;
using boost::beast::error_code;

constexpr std::uint32_t kHeaderLimit = 8 * 1024;
constexpr std::uint64_t kBodyLimit = 1024 * 1024;
// Reads take what the buffer holds free, and at least this much.
constexpr std::size_t kMinReadSize = 512;
// What a connection may hold unparsed: the header limit, and a read's worth beyond it.
constexpr std::size_t kBufferLimit = kHeaderLimit + 4096;
// Answers to pipelined requests are sent together, up to about this much at once.
constexpr std::size_t kWriteBatch = 16 * 1024;
// How much a client may still send after the last answer on a closing connection
// before the socket is closed under it.
constexpr std::size_t kLingerLimit = 1024 * 1024;
constexpr std::size_t kLingerReadSize = 4096;
// A subscriber's output buffer is given back once a replay or a catch-up has made it
// larger than this: idle subscribers must stay small.
constexpr std::size_t kSubscriberOutputKept = 4096;

std::span<char> spanOf(const boost::asio::mutable_buffer& buffer) {
  return {static_cast<char*>(buffer.data()), buffer.size()};
}

}  // namespace

HttpServerState serverState(RouteTable routes, std::optional<EventFeed> feed) {
  HttpServerState state{std::move(routes), {}, {}};
  if (feed) state.events.emplace(std::move(*feed));
  return state;
}

ConnectionProtocol::ConnectionProtocol(HttpServerState& server)
    : server_(server), buffer_(kBufferLimit), lingerBudget_(kLingerLimit) {
  startRequest();
}

void ConnectionProtocol::startRequest() {
  parser_.emplace(request_);
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(kBodyLimit);
  headerBytes_ = 0;
  answered_ = false;
  blankLineChecked_ = false;
}

std::size_t ConnectionProtocol::readRoom() const {
  const std::size_t free = buffer_.capacity() - buffer_.size();
  return std::min(std::max(kMinReadSize, free), buffer_.max_size() - buffer_.size());
}

std::span<char> ConnectionProtocol::readSpace() { return spanOf(buffer_.prepare(readRoom())); }

void ConnectionProtocol::received(std::size_t size) { buffer_.commit(size); }

NextStep ConnectionProtocol::endOfInput() {
  if (stream_) return NextStep::close;
  if (answered_ || !parser_->got_some()) return NextStep::close;
  appendRefusal(Refusal::badRequest);
  return NextStep::write;
}

void ConnectionProtocol::sent(std::size_t size) {
  sentOut_ += size;
  if (sentOut_ < out_.size()) return;
  out_.clear();
  sentOut_ = 0;
  streamStart_ = 0;
  if (stream_ && out_.capacity() > kSubscriberOutputKept) out_.shrink_to_fit();
}

NextStep ConnectionProtocol::advance() {
  if (stream_) return advanceStream();
  if (out_.empty() && !closing_ && parseBuffered() && out_.empty()) {
    if (readRoom() > 0) return NextStep::read;
    // Only a chunk's size line or trailer can fill the buffer; a header is refused first.
    if (!answered_) appendRefusal(Refusal::headerTooLarge);
    closing_ = true;
  }
  if (!out_.empty()) return NextStep::write;
  return NextStep::linger;  // the last answer is out
}

ConnectionPhase ConnectionProtocol::phase() const {
  if (!out_.empty()) return ConnectionPhase::writing;
  if (stream_ && !streamEnding_) return ConnectionPhase::streaming;
  if (closing_) return ConnectionPhase::lingering;
  if (parser_->got_some() || buffer_.size() > 0) return ConnectionPhase::reading;
  return ConnectionPhase::idle;
}

// Feeds the buffer to the parser, appending answers to `out_`. True when the parser
// needs more input; false when a batch of answers is ready or the connection closes.
bool ConnectionProtocol::parseBuffered() {
  while (!closing_) {
    if (buffer_.size() == 0) return true;
    if (out_.size() >= kWriteBatch) return false;
    if (!blankLineChecked_ && !skipLeadingBlankLine()) return true;
    error_code ec;
    const std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (!parser_->is_header_done()) {
      // Beast bounds only the part of a header not parsed yet; the rest is bounded here,
      // however the header's bytes are split between reads.
      headerBytes_ += static_cast<std::uint32_t>(used);
      if (headerBytes_ >= kHeaderLimit) {
        appendRefusal(Refusal::headerTooLarge);
        return false;
      }
      parser_->header_limit(kHeaderLimit - headerBytes_);
    }
    if (ec == http::error::need_more) return true;
    if (ec) {
      if (answered_) {
        closing_ = true;  // a faulty body after the answer: nothing more can be read
      } else {
        appendRefusal(refusalForParseError(ec));
      }
      return false;
    }
    if (!answered_) appendAnswer();
    if (parser_->is_done() && !closing_) startRequest();
  }
  return false;
}

// An empty line before a request line is ignored, once, as HTTP asks of servers: some
// clients end a POST's body with one more CRLF. False while only its CR has come.
bool ConnectionProtocol::skipLeadingBlankLine() {
  const std::string_view buffered(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  if (buffered == "\r") return false;
  if (buffered.starts_with("\r\n")) buffer_.consume(2);
  blankLineChecked_ = true;
  return true;
}

void ConnectionProtocol::appendAnswer() {
  if (const std::optional<Refusal> refusal = refusalOf(request_, parser_->chunked())) return appendRefusal(*refusal);
  answered_ = true;
  // The answer comes at the header: a client waiting for leave to send its body gets it
  // first, and the body is read and dropped as any other.
  if (request_.expectsContinue && request_.version == 11 && !parser_->is_done()) out_ += kContinueAnswer;
  // HTTP/1.0 knows no Transfer-Encoding, so such a message's framing cannot be trusted
  // beyond it: the connection closes after the answer.
  const bool framingTrusted = !(request_.version == 10 && request_.transferEncoding);
  const Exchange exchange{request_.version, request_.method == "HEAD", parser_->keep_alive() && framingTrusted};
  const Reply reply = routeRequest(server_.routes, request_.head());
  if (reply.subscription && asksWebSocketUpgrade(request_)) return upgradeToWebSocket(*reply.subscription);
  appendResponse(out_, reply, exchange, currentDate());
  closing_ = !keepsAlive(reply, exchange);
  if (reply.subscription && !exchange.head) subscribe(*reply.subscription, exchange);
}

void ConnectionProtocol::subscribe(const Subscription& subscription, const Exchange& exchange) {
  const EventFraming framing = exchange.version == 10 ? EventFraming::sseUntilClose : EventFraming::sseChunked;
  streamStart_ = out_.size();
  stream_ = server_.events->subscribe(framing, subscription, out_);
  closing_ = true;  // no request after this one is answered
}

void ConnectionProtocol::upgradeToWebSocket(const Subscription& subscription) {
  closing_ = true;  // after the handshake, frames only; after a refusal, nothing
  if (const std::optional<Reply> refusal = webSocketHandshakeRefusal(request_)) {
    return appendResponse(out_, *refusal, Exchange{request_.version, false, false}, currentDate());
  }
  appendWebSocketAccept(out_, request_.webSocketKey);
  webSocket_.emplace();
  streamStart_ = out_.size();
  stream_ = server_.events->subscribe(EventFraming::webSocket, subscription, out_);
}

// Frames owed to the client go out before the next events, never inside one: the
// events are copied whole. Once the client has closed its WebSocket, the answer to that
// is the last thing sent.
NextStep ConnectionProtocol::advanceStream() {
  if (buffer_.size() > 0) readSubscriberInput();
  const Topic& events = *server_.events;
  if (!streamEnding_ && events.fallenBehind(*stream_, control_.size())) return NextStep::close;
  if (out_.empty()) out_.swap(control_);
  if (out_.empty() && !streamEnding_) events.appendNextEvents(*stream_, out_, kWriteBatch);
  if (!out_.empty()) return NextStep::write;
  return streamEnding_ ? NextStep::linger : NextStep::read;
}

// A subscriber behind, with a batch or a replay still to take, is given its end as soon
// as it has what it was already sent, so that it can take it within the stop's bound.
void ConnectionProtocol::endStream(std::size_t inFlight) {
  const std::string_view owed(out_);
  std::size_t kept = streamStart_;
  while (kept < sentOut_ + inFlight && kept < owed.size()) kept += framedEventSize(owed.substr(kept), stream_->framing);
  out_.resize(kept);
  appendStreamEnd(control_, stream_->framing);
  streamEnding_ = true;
}

void ConnectionProtocol::readSubscriberInput() {
  if (webSocket_ && !streamEnding_) {
    const auto input = buffer_.data();
    const std::string_view bytes(static_cast<const char*>(input.data()), input.size());
    streamEnding_ = webSocket_->read(bytes, control_) == WebSocketReader::State::close;
  }
  buffer_.consume(buffer_.size());
}

void ConnectionProtocol::appendRefusal(Refusal refusal) {
  answered_ = true;
  closing_ = true;
  appendResponse(out_, refusalReply(refusal), Exchange{}, currentDate());
}

std::string_view ConnectionProtocol::currentDate() { return server_.date.at(std::chrono::system_clock::now()); }

std::span<char> ConnectionProtocol::discardSpace() {
  buffer_.clear();
  return spanOf(buffer_.prepare(kLingerReadSize));
}

bool ConnectionProtocol::discarded(std::size_t size) {
  if (size >= lingerBudget_) return false;
  lingerBudget_ -= size;
  return true;
}

}  // namespace brantholm
