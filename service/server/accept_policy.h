#pragma once

#include <chrono>

#include <boost/system/error_code.hpp>

namespace brantholm {

// Connections accepted per wake-up at most, so that a crowd arriving at once does not
// hold up the connections already open for long.
inline constexpr int kAcceptBatch = 1000;
// How long accepting rests after an error that would only repeat at once.
inline constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

// What an accept error means for the accepting to come.
enum class AcceptFailure {
  noneWaiting,       // no client is waiting: accept again when one is
  thisClientOnly,    // the client went, or its connection failed: accept the next one
  outOfDescriptors,  // none left: close a connection to make room, or rest
  lasting,           // anything else: rest, instead of spinning on the same error
};

[[nodiscard]] AcceptFailure classifyAcceptError(const boost::system::error_code& error);

// What accepting does after an error.
enum class AcceptStep {
  acceptNext,     // at once
  waitForClient,  // until one is waiting
  makeRoom,       // close a connection, then accept the next
  rest,           // pause for `kAcceptRetryPause`
};

// The decision both loops take after an accept error. A lasting error is tried once
// more at once: accepting rests only when the same one repeats with no client accepted
// in between, so that one odd client never holds up those behind it.
class AcceptPolicy {
 public:
  [[nodiscard]] AcceptStep after(const boost::system::error_code& error);
  void accepted() { lastLasting_.clear(); }

 private:
  boost::system::error_code lastLasting_;
};

}  // namespace brantholm
