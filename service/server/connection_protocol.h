#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/beast/core/flat_buffer.hpp>

#include "service/server/connection_phase.h"
#include "service/server/topic.h"
#include "service/http/http_date.h"
#include "service/http/refusal.h"
#include "service/http/request_parser.h"
#include "service/http/response_bytes.h"
#include "service/http/router.h"
#include "service/websocket/websocket_frames.h"

namespace brantholm {

// What every connection of one server shares.
struct HttpServerState {
  RouteTable routes;
  HttpDateCache date;
  std::optional<Topic> events;  // when the server carries a topic
};

// The state of a server of `routes` and, given a feed, of the topic that replies with
// a subscription open.
[[nodiscard]] HttpServerState serverState(RouteTable routes, std::optional<EventFeed> feed);

// What a connection waits for next.
enum class NextStep {
  read,    // more of the client's bytes, into `readSpace()`
  write,   // the client taking `unsent()`
  linger,  // the client's end: the answers are out, the sending side can be shut
  close,   // nothing: the connection is over
};

// One client connection's HTTP, apart from its socket: reads a request's header,
// answers it, drops the request's body, and again, so that pipelined requests are
// answered in order. Its buffers are reused from one request to the next, so a request
// on an open connection allocates nothing once they have grown to size. A request for
// a stream route turns it into a subscriber: from then on it is written the topic's
// events as they come. What a Server-Sent Events client sends then is dropped; a
// WebSocket client's frames are read and answered between the events.
//
// The transport reads into `readSpace()` and reports it with `received()` (or
// `endOfInput()`), writes `unsent()` and reports it with `sent()`, and asks `advance()`
// what to wait for next.
class ConnectionProtocol {
 public:
  explicit ConnectionProtocol(HttpServerState& server);

  [[nodiscard]] std::span<char> readSpace();
  void received(std::size_t size);
  // The client has shut its sending side.
  [[nodiscard]] NextStep endOfInput();

  [[nodiscard]] std::string_view unsent() const { return std::string_view(out_).substr(sentOut_); }
  void sent(std::size_t size);

  // Answers what has been received, as far as the answers already waiting allow; for a
  // subscriber, takes the next of the stream's events, or closes a subscriber that has
  // fallen too far behind.
  [[nodiscard]] NextStep advance();

  // Where the connection is, for the rules on how long it may wait.
  [[nodiscard]] ConnectionPhase phase() const;
  [[nodiscard]] bool streaming() const { return stream_.has_value(); }

  // Whether the subscriber is still to be given the stream's events.
  [[nodiscard]] bool wantsEvents() const { return stream_ && !streamEnding_; }
  // The server stops: the stream's end, in its framing, right after the event being
  // sent, or after the first `inFlight` bytes of `unsent()` that the transport has
  // already handed on; the events after it are not sent.
  void endStream(std::size_t inFlight);

  // While lingering, where the client's remaining bytes go to be dropped, and whether
  // more may still come before the connection is closed under the client.
  [[nodiscard]] std::span<char> discardSpace();
  [[nodiscard]] bool discarded(std::size_t size);

 private:
  void startRequest();
  [[nodiscard]] std::size_t readRoom() const;
  [[nodiscard]] bool parseBuffered();
  [[nodiscard]] bool skipLeadingBlankLine();
  void appendAnswer();
  void appendRefusal(Refusal refusal);
  void subscribe(const Subscription& subscription, const Exchange& exchange);
  void upgradeToWebSocket(const Subscription& subscription);
  [[nodiscard]] NextStep advanceStream();
  void readSubscriberInput();
  [[nodiscard]] std::string_view currentDate();

  HttpServerState& server_;
  boost::beast::flat_buffer buffer_;
  ParsedRequest request_;
  std::optional<RequestParser> parser_;
  std::uint32_t headerBytes_ = 0;  // of the current request's header, parsed so far
  bool answered_ = false;          // the current request has had its answer
  bool blankLineChecked_ = false;  // for an empty line before the current request's line
  bool closing_ = false;           // the last answer ends the connection
  std::string out_;                // answers not sent yet
  std::size_t sentOut_ = 0;        // of `out_`, already sent
  std::size_t lingerBudget_;
  std::optional<StreamCursor> stream_;  // a subscriber's place in the topic
  std::size_t streamStart_ = 0;         // where in `out_` the stream's first bytes are
  std::optional<WebSocketReader> webSocket_;
  std::string control_;        // frames owed to a WebSocket client, sent between events
  bool streamEnding_ = false;  // no more events: the client closed its WebSocket
};

}  // namespace brantholm
