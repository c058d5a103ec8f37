#include "service/server/client_connection.h"

#include <utility>

namespace brantholm {
namespace {

// What a connection may write in one turn of the loop: enough for a batch of answers or
// events, few enough that a turn over many subscribers taking a replay is short.
constexpr std::size_t kWriteShare = 64 * 1024;

ClientConnection& connectionOf(ConnectionTable::Entry& entry) { return static_cast<ClientConnection&>(entry); }

// Closes a connection to make room for another, if there is one to close.
bool makeRoom(ServerConnections& served) {
  ConnectionTable::Entry* choice = served.table.evictionChoice();
  if (choice) connectionOf(*choice).giveUp();
  return choice != nullptr;
}

}  // namespace

ClientConnection::ClientConnection(ServerConnections& served) : served_(served), http_(served.http) {}

void ClientConnection::start(TimePoint now) {
  served_.acceptPolicy.accepted();
  if (served_.table.full()) (void)makeRoom(served_);
  served_.table.add(*this, ConnectionPhase::idle, now);
  served_.all.push_back(*this);
  take(NextStep::read);
}

std::span<char> ClientConnection::inputSpace() { return lingering_ ? http_.discardSpace() : http_.readSpace(); }

void ClientConnection::inputCame(std::size_t size, TimePoint now) {
  if (!open_) return;
  moved_ = true;
  if (!lingering_) {
    http_.received(size);
    take(http_.advance());
  } else if (http_.discarded(size)) {
    awaitInput();
  } else {
    finish(Ending::orderly);  // it sends more than a closing connection reads
  }
  settle(now);
}

void ClientConnection::inputEnded(TimePoint now) {
  if (!open_) return;
  moved_ = true;
  const NextStep step = lingering_ ? NextStep::close : http_.endOfInput();
  if (step == NextStep::close) return finish(Ending::orderly);
  take(step);
  settle(now);
}

void ClientConnection::writable(TimePoint now) {
  if (!open_) return;
  writeInFlight_ = false;
  take(NextStep::write);
  settle(now);
}

void ClientConnection::wrote(std::size_t size, TimePoint now) {
  if (!open_) return;
  writeInFlight_ = false;
  moved_ = size > 0;
  http_.sent(size);
  take(http_.advance());
  settle(now);
}

void ClientConnection::eventsCame(TimePoint now) {
  if (!open_) return;
  take(http_.advance());
  settle(now);
}

void ClientConnection::goAway(TimePoint now) {
  if (!open_) return;
  goingAway_ = true;
  if (writeInFlight_ && !http_.streaming() && !lingering_) return;
  if (!http_.wantsEvents() || lingering_) return finish(Ending::orderly);
  http_.endStream();
  take(http_.advance());
  settle(now);
}

// Does what the connection waits for, up to where that is the client or its share of
// this turn is written. Only a subscriber cut for falling behind is told to close by its
// HTTP: it is given up on.
void ClientConnection::take(NextStep step) {
  std::size_t share = kWriteShare;
  for (;;) {
    switch (step) {
      case NextStep::read:
        if (goingAway_ && !http_.streaming()) return finish(Ending::orderly);
        return awaitInput();
      case NextStep::write:
        if (writeInFlight_) return;
        if (share == 0) return awaitNextTurn();
        if (!writeNow(share)) return;
        step = http_.advance();
        break;
      case NextStep::linger: return linger();
      case NextStep::close: return finish(Ending::abort);
    }
  }
}

// Writes what the socket takes now, within the turn's `share`; the rest waits for the
// client, or for the next turn. True when everything was written. The only place a
// write starts.
bool ClientConnection::writeNow(std::size_t& share) {
  const WriteOutcome outcome = writeSome(http_.unsent().substr(0, share));
  if (outcome.failed) {
    finish(Ending::orderly);
    return false;
  }
  if (outcome.taken > 0) {
    moved_ = true;
    share -= outcome.taken;
    http_.sent(outcome.taken);
  }
  if (http_.unsent().empty()) return true;
  awaitNextTurn();
  return false;
}

// The rest is written once the socket takes it again: after the other connections of
// this turn, and after what the loop looks at before them.
void ClientConnection::awaitNextTurn() {
  writeInFlight_ = true;
  awaitWritable();
}

// Shuts the sending side, then reads and drops what the client still sends until it
// closes too: closing with unread input would reset the connection, and the client
// could lose the answer it has not read yet.
void ClientConnection::linger() {
  if (lingering_) return;
  lingering_ = true;
  followStream();
  shutdownSending();
  awaitInput();
}

void ClientConnection::finish(Ending ending) {
  if (!open_) return;
  open_ = false;
  served_.table.remove(*this);
  served_.all.erase(served_.all.iterator_to(*this));
  followStream();
  closeSocket(ending);
}

// Reports to the table where the connection is; a new phase starts its clocks, and
// otherwise only bytes moved push its deadline back.
void ClientConnection::settle(TimePoint now) {
  if (!open_) return;
  followStream();
  if (moved_ || http_.phase() != phase()) served_.table.progressed(*this, http_.phase(), now);
  moved_ = false;
}

// Joins the subscribers when it starts streaming, leaves them as soon as it stops.
void ClientConnection::followStream() {
  const bool wantsEvents = open_ && !lingering_ && http_.wantsEvents();
  if (wantsEvents == subscriberHook.is_linked()) return;
  if (wantsEvents) {
    served_.subscribers.push_back(*this);
  } else {
    served_.subscribers.erase(served_.subscribers.iterator_to(*this));
  }
}

ServerConnections::ServerConnections(RouteTable routes, std::optional<EventFeed> events, std::size_t connectionCap,
                                     ConnectionDeadlines deadlines)
    : http(serverState(std::move(routes), std::move(events))), table(connectionCap, deadlines) {}

LoopAsks takeAsks(ServerConnections& served) {
  // Cheap to look at when nothing was asked, as on most turns.
  LoopAsks asks;
  if (served.stopAsked.load(std::memory_order_relaxed)) asks.stop = served.stopAsked.exchange(false);
  if (served.eventsWaiting.load(std::memory_order_relaxed)) asks.events = served.eventsWaiting.exchange(false);
  return asks;
}

void deliverEvents(ServerConnections& served, ConnectionClock::time_point now) {
  served.http.events->pull();
  for (auto next = served.subscribers.begin(); next != served.subscribers.end();) (next++)->eventsCame(now);
}

AcceptStep acceptFailed(ServerConnections& served, const boost::system::error_code& error) {
  const AcceptStep step = served.acceptPolicy.after(error);
  if (step != AcceptStep::makeRoom) return step;
  return makeRoom(served) ? AcceptStep::acceptNext : AcceptStep::rest;
}

std::optional<ConnectionClock::time_point> nextDue(const ServerConnections& served) {
  std::optional<ConnectionClock::time_point> next = served.table.nextDeadline();
  if (served.stopDue && (!next || *served.stopDue < *next)) next = served.stopDue;
  return next;
}

void beginStop(ServerConnections& served, ConnectionClock::time_point now) {
  if (served.stopDue) return;
  served.stopDue = now + kStopFlushBound;
  for (auto next = served.all.begin(); next != served.all.end();) (next++)->goAway(now);
}

bool stopping(const ServerConnections& served) { return served.stopDue.has_value(); }

bool closeDue(ServerConnections& served, ConnectionClock::time_point now) {
  while (ConnectionTable::Entry* entry = served.table.expired(now)) connectionOf(*entry).giveUp();
  if (served.stopDue && now >= *served.stopDue) abortAll(served);
  return stopDone(served);
}

bool stopDone(const ServerConnections& served) { return served.stopDue && served.all.empty(); }

void abortAll(ServerConnections& served) {
  while (!served.all.empty()) served.all.front().giveUp();
}

}  // namespace brantholm
