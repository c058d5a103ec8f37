#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>

#include <boost/intrusive/list_hook.hpp>

#include "service/server/connection_protocol.h"
#include "service/server/connection_table.h"

namespace brantholm {

struct ServerConnections;

// What a connection may write in one turn of the loop: enough for a batch of answers or
// events, few enough that a turn over many subscribers taking a replay is short.
inline constexpr std::size_t kWriteShare = 64 * 1024;

// What a transport's attempt to write gave: how much the socket took, or that it failed.
struct WriteOutcome {
  std::size_t taken = 0;
  bool failed = false;
};

// How a socket is closed: after what it holds is sent, or at once with a reset, so that
// nothing stays queued for a client the service has given up on.
enum class Ending { orderly, abort };

// The rules a client connection follows, whichever loop drives it: what it reads and
// writes goes through its HTTP; one write in flight at a time; writing is done in
// `flush`, at most a share of a turn, never in the report of what the socket did; a
// connection that stops streaming leaves the subscribers at once; only bytes moved
// count as progress; a connection given up on is aborted; at the stop, a connection
// ends its side once its answer or its stream's end is out and waits for its client's.
// A loop derives from it to supply the mechanics (readiness with epoll, completions with
// Asio) and reports what its socket did through the calls below.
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
  // The loop's turn to write what is owed: up to where that is the client or a share.
  void flush(TimePoint now);
  // The socket failed: nothing more can be read or written.
  void failed() { finish(Ending::orderly); }
  // The stream has new events for this subscriber.
  void eventsCame(TimePoint now);
  // Closes a connection the service no longer waits for: at a deadline, or to make room.
  void giveUp() { finish(Ending::abort); }
  // The server stops: a subscriber is told its stream ends, an answer being written is
  // finished; then the connection shuts its side and waits for its client's end.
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
  // How much of `unsent()` a write left waiting has already handed to the system.
  [[nodiscard]] virtual std::size_t bytesInFlight() const = 0;
  // Calls `flush` once what the socket did is reported: at the end of the loop's turn,
  // or at once.
  virtual void awaitFlush() = 0;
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
  bool flushAwaited_ = false;   // owed bytes wait for the loop's `flush`
  bool lingering_ = false;
  bool goingAway_ = false;  // the server stops: once its answer is out, the connection ends its side
  bool open_ = true;
  bool moved_ = false;  // bytes moved since the last report to the table
};

}  // namespace brantholm
