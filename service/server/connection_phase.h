#pragma once

#include <array>
#include <cstddef>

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

// The order in which the phases' connections make room for a new one: those that have
// nothing left to give the client first, one with an answer to finish last. A switch,
// so that a phase added above and not ranked here does not compile; -1 for a value that
// is no phase.
[[nodiscard]] constexpr int evictionRank(ConnectionPhase phase) {
  switch (phase) {
    case ConnectionPhase::lingering: return 0;
    case ConnectionPhase::reading: return 1;
    case ConnectionPhase::idle: return 2;
    case ConnectionPhase::streaming: return 3;
    case ConnectionPhase::writing: return 4;
  }
  return -1;
}

// How many phases there are: every value from the first that has a rank.
inline constexpr std::size_t kConnectionPhases = [] {
  std::size_t count = 0;
  while (evictionRank(static_cast<ConnectionPhase>(count)) >= 0) ++count;
  return count;
}();

// The phases in eviction order; each phase has one place in it.
inline constexpr std::array<ConnectionPhase, kConnectionPhases> kEvictionOrder = [] {
  std::array<ConnectionPhase, kConnectionPhases> order{};
  std::array<bool, kConnectionPhases> placed{};
  for (std::size_t index = 0; index < kConnectionPhases; ++index) {
    const auto phase = static_cast<ConnectionPhase>(index);
    const auto rank = static_cast<std::size_t>(evictionRank(phase));
    // Not a constant expression, so it stops the build: two phases of one rank, or a
    // rank past the last place.
    if (rank >= kConnectionPhases || placed[rank]) throw "each phase needs a rank of its own";
    placed[rank] = true;
    order[rank] = phase;
  }
  return order;
}();

}  // namespace brantholm
