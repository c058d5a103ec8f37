#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include <boost/intrusive/list.hpp>

#include "service/server/accept_policy.h"
#include "service/server/connection_protocol.h"
#include "service/server/connection_table.h"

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
// flight at a time, and a bounded share of writing per turn of the loop; a connection
// that stops streaming leaves the subscribers at once; only bytes moved count as
// progress; a connection given up on is aborted. A loop
// derives from it to supply the mechanics (readiness with epoll, completions with Asio)
// and reports what its socket did through the calls below.
class ClientConnection : public ConnectionTable::Entry {
 public:
  using TimePoint = ConnectionClock::time_point;

  explicit ClientConnection(ServerConnections& served);
  virtual ~ClientConnection() = default;
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // Takes the connection in, just accepted, closing another to make room when the
  // table is full, and waits for its first request.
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
  // The server stops: a subscriber is told its stream ends, an answer being written is
  // finished, and any other connection closes.
  void goAway(TimePoint now);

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
  [[nodiscard]] bool writeNow(std::size_t& share);
  void awaitNextTurn();
  void linger();
  void finish(Ending ending);
  void settle(TimePoint now);
  void followStream();

  ServerConnections& served_;
  ConnectionProtocol http_;
  bool writeInFlight_ = false;  // the one write at a time waits for the client
  bool lingering_ = false;
  bool goingAway_ = false;  // the server stops: once its answer is out, the connection closes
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
//
// What other threads ask of the loop is noted here before the loop is woken, so that a
// turn looks at it before any connection's readiness or completion.
struct ServerConnections {
  ServerConnections(RouteTable routes, std::optional<EventFeed> events, std::size_t connectionCap,
                    ConnectionDeadlines deadlines);
  ServerConnections(const ServerConnections&) = delete;
  ServerConnections& operator=(const ServerConnections&) = delete;

  HttpServerState http;
  ConnectionTable table;
  ServedList all;
  SubscriberList subscribers;
  AcceptPolicy acceptPolicy;
  std::optional<ConnectionClock::time_point> stopDue;  // while stopping: when the rest are aborted
  std::atomic<bool> stopAsked{false};
  std::atomic<bool> eventsWaiting{false};
};

// From any thread, before waking the loop.
inline void askToStop(ServerConnections& served) { served.stopAsked.store(true); }
inline void tellEventsWaiting(ServerConnections& served) { served.eventsWaiting.store(true); }

// What was asked of the loop since it last looked; each is asked once.
struct LoopAsks {
  bool stop = false;
  bool events = false;
};
[[nodiscard]] LoopAsks takeAsks(ServerConnections& served);

// Gives the events that came since the last wake-up to every subscriber.
void deliverEvents(ServerConnections& served, ConnectionClock::time_point now);

// What accepting does after `error`: accept the next client at once, wait for one, or
// rest for `kAcceptRetryPause`. Out of descriptors with connections open, one of them has
// been closed to make room for the client waiting now.
[[nodiscard]] AcceptStep acceptFailed(ServerConnections& served, const boost::system::error_code& error);

// When a connection's deadline or the stop's bound passes next, if any.
[[nodiscard]] std::optional<ConnectionClock::time_point> nextDue(const ServerConnections& served);

// Ends every stream, lets answers being written finish, and closes every other
// connection; the loop no longer accepts, and serves until `closeDue` says it is done.
void beginStop(ServerConnections& served, ConnectionClock::time_point now);
[[nodiscard]] bool stopping(const ServerConnections& served);
// Closes the connections whose deadline has passed and, once the stop's bound has
// passed, aborts every connection still open: a reset leaves nothing queued that would
// keep the connection alive after the process. True once the stop is done.
[[nodiscard]] bool closeDue(ServerConnections& served, ConnectionClock::time_point now);
// Whether the server has stopped: it was asked to, and no connection is left.
[[nodiscard]] bool stopDone(const ServerConnections& served);
// Aborts every connection still open.
void abortAll(ServerConnections& served);

}  // namespace brantholm
