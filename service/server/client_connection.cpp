#include "service/server/client_connection.h"

#include "service/server/server_rules.h"

namespace brantholm {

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

// Writes within one share; what is left waits for the client, or for the next turn.
void ClientConnection::flush(TimePoint now) {
  if (!open_ || !flushAwaited_) return;
  flushAwaited_ = false;
  std::size_t share = kWriteShare;
  NextStep step = NextStep::write;
  while (step == NextStep::write) {
    if (share == 0) {
      awaitNextTurn();
      break;
    }
    if (!writeNow(share)) break;
    step = http_.advance();
  }
  if (step != NextStep::write) take(step);
  settle(now);
}

void ClientConnection::eventsCame(TimePoint now) {
  if (!open_) return;
  take(http_.advance());
  settle(now);
}

void ClientConnection::goAway(TimePoint now) {
  if (!open_ || lingering_) return;
  goingAway_ = true;
  if (http_.wantsEvents()) http_.endStream(bytesInFlight());
  take(http_.advance());
  settle(now);
}

// Does what the connection waits for next. Only a subscriber cut for falling behind is
// told to close by its HTTP: it is given up on.
void ClientConnection::take(NextStep step) {
  switch (step) {
    case NextStep::read:
      if (goingAway_ && !http_.streaming()) return linger();
      return awaitInput();
    case NextStep::write:
      if (writeInFlight_ || flushAwaited_) return;
      flushAwaited_ = true;
      return awaitFlush();
    case NextStep::linger: return linger();
    case NextStep::close: return finish(Ending::abort);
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
// could lose the answer it has not read yet. Ended by the client first, the connection
// leaves nothing behind it but the system's short wait after a clean close.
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
// otherwise only bytes moved push its deadline back. A connection whose flush is to
// come this turn reports after it.
void ClientConnection::settle(TimePoint now) {
  if (!open_ || flushAwaited_) return;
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

}  // namespace brantholm
