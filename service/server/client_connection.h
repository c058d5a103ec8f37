#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include <boost/intrusive/list.hpp>

#include "service/server/connection_table.h"
#include "service/server/connection_protocol.h"

namespace brantholm {

struct ServerConnections;

// What a transport's attempt to write gave: how much the socket took, or that it failed.
struct WriteOutcome {
  std::size_t taken = 0;
  bool failed = false;
};

// How a socket is closed: after what it holds is sent, or at once with a reset, so that
// nothing stays queued for a client the service has given up on.
enum class Ending { orderly, abort };

// The rules every client connection follows, whichever loop drives it: one write in
// flight at a time; a connection that stops streaming leaves the subscribers at once;
// only bytes moved count as progress; a connection given up on is aborted. A loop
// derives from it to supply the mechanics (readiness with epoll, completions with Asio)
// and reports what its socket did through the calls below.
class ClientConnection : public ConnectionTable::Entry {
 public:
  using TimePoint = ConnectionClock::time_point;

  explicit ClientConnection(ServerConnections& served);
  virtual ~ClientConnection() = default;
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // Takes the connection in, just accepted, and waits for its first request.
  void start(TimePoint now);

  // Where the next bytes read go: the request buffer, or a scrap space while lingering.
  [[nodiscard]] std::span<char> inputSpace();
  void inputCame(std::size_t size, TimePoint now);
  // The client has shut its sending side.
  void inputEnded(TimePoint now);
  // Readiness: the socket takes bytes again after a write was left waiting.
  void writable(TimePoint now);
  // Completion: the write left waiting took `size` bytes.
  void wrote(std::size_t size, TimePoint now);
  // The socket failed: nothing more can be read or written.
  void failed() { finish(Ending::orderly); }
  // The stream has new events for this subscriber.
  void eventsCame(TimePoint now);
  // Closes a connection the service no longer waits for: at a deadline, or to make room.
  void giveUp() { finish(Ending::abort); }
  // The server stops: a subscriber is told its stream ends, any other connection closes.
  void goAway(TimePoint now);
  // Closes the connection, aborting it when it still has bytes to send.
  void end() { finish(unsent().empty() ? Ending::orderly : Ending::abort); }

  [[nodiscard]] std::string_view unsent() const { return http_.unsent(); }

  boost::intrusive::list_member_hook<> servedHook;      // among all open connections
  boost::intrusive::list_member_hook<> subscriberHook;  // among those given the stream's events

 protected:
  // The loop's mechanics. Writes what the socket takes now, without waiting.
  [[nodiscard]] virtual WriteOutcome writeSome(std::string_view bytes) = 0;
  // Reports through `writable` or `wrote` once the client has taken more of `unsent()`.
  virtual void awaitWritable() = 0;
  // Reports through `inputCame` or `inputEnded` once the client has sent more; into
  // `inputSpace()`. Waiting twice is waiting once.
  virtual void awaitInput() = 0;
  virtual void shutdownSending() = 0;
  virtual void closeSocket(Ending ending) = 0;

 private:
  void take(NextStep step);
  [[nodiscard]] bool writeNow();
  void linger();
  void finish(Ending ending);
  void settle(TimePoint now);
  void followStream();

  ServerConnections& served_;
  ConnectionProtocol http_;
  bool writeInFlight_ = false;  // the one write at a time waits for the client
  bool lingering_ = false;
  bool open_ = true;
  bool moved_ = false;  // bytes moved since the last report to the table
};

using ServedList =
    boost::intrusive::list<ClientConnection,
                           boost::intrusive::member_hook<ClientConnection, boost::intrusive::list_member_hook<>,
                                                         &ClientConnection::servedHook>>;
using SubscriberList =
    boost::intrusive::list<ClientConnection,
                           boost::intrusive::member_hook<ClientConnection, boost::intrusive::list_member_hook<>,
                                                         &ClientConnection::subscriberHook>>;

// How long a stopping server goes on sending what it owes, each stream's end among it,
// before it closes what is left: well within what a closing console window allows.
inline constexpr auto kStopFlushBound = std::chrono::milliseconds(300);

// The connections of one server, apart from their sockets.
struct ServerConnections {
  ServerConnections(RouteTable routes, std::optional<EventFeed> events, std::size_t connectionCap,
                    ConnectionDeadlines deadlines);
  ServerConnections(const ServerConnections&) = delete;
  ServerConnections& operator=(const ServerConnections&) = delete;

  HttpServerState http;
  ConnectionTable table;
  ServedList all;
  SubscriberList subscribers;
  std::optional<ConnectionClock::time_point> stopDue;  // while stopping: when the rest are closed
};

// Gives the events that came since the last wake-up to every subscriber.
void deliverEvents(ServerConnections& served, ConnectionClock::time_point now);
// Closes a connection to make room for another, if there is one to close.
[[nodiscard]] bool makeRoom(ServerConnections& served);
void closeExpired(ServerConnections& served, ConnectionClock::time_point now);
// When a connection's deadline or the stop's bound passes next, if any.
[[nodiscard]] std::optional<ConnectionClock::time_point> nextDue(const ServerConnections& served);

// Ends every stream and closes every other connection; the loop then serves until
// `stopDone`, and closes the rest with `closeAll`.
void beginStop(ServerConnections& served, ConnectionClock::time_point now);
[[nodiscard]] bool stopping(const ServerConnections& served);
[[nodiscard]] bool stopDone(const ServerConnections& served, ConnectionClock::time_point now);
void closeAll(ServerConnections& served);

}  // namespace brantholm
