#pragma once

namespace brantholm {

// Where a connection is in its life, as far as the rules on how long it may wait and
// which connection makes room for a new one are concerned.
enum class ConnectionPhase {
  idle,       // between requests: nothing of the next one has come
  reading,    // part of a request has come: its header, or a body being dropped
  writing,    // an answer is not sent whole yet
  streaming,  // written to whenever there is news, for as long as the client stays
  lingering,  // the last answer is out; the client's remaining bytes are dropped
};

inline constexpr int kConnectionPhases = 5;

}  // namespace brantholm
