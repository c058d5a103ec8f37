// One connection's HTTP from arbitrary client bytes: every step must make progress, no
// answer may be left behind while the connection reads or ends, the phase it reports
// must match what it waits for, and the answers must be the same bytes however the
// client's bytes arrive and however much of the answers each write takes (Date values
// aside). A WebSocket subscriber's events are the one exception: they go out between
// the frames owed to the client, and end at its close, so how many went out before the
// close depends on when the close was read. Past the handshake, the frames owed must be
// the same and in the same order, and so must the events, but for a stream that closed,
// where the events of one run need only be the first of the other's.
//
// Requests for the event stream make the connection a subscriber, given the stream's
// first events and then nothing more, since nothing happens while it runs.
//
// Input: one byte N, then N bytes that give the sizes of the reads and writes in turn
// (each byte B allows B + 1 bytes), then what the client sends.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/pieces.h"
#include "fuzz/require.h"
#include "service/server/connection_protocol.h"
#include "service/routes.h"
#include "tests/fine_events.h"

namespace {

using namespace brantholm;
using fuzz::Pieces;

// Bigger than a batch of answers, so that one answer can fill a batch by itself.
constexpr std::size_t kLargeBody = 20000;

EventLog& eventLog() {
  static EventLog& log = *new EventLog;
  return log;
}

RouteTable routes() {
  RouteTable table = bridgeRoutes(eventLog());
  table.emplace("/large", [] { return textReply(200, std::string(kLargeBody, 'x')); });
  return table;
}

// One server for every run, so that both runs of an input see the same event stream:
// a few fines held, for subscribers that resume, and nothing new while they run; none
// is pending for "/fines".
HttpServerState& server() {
  static HttpServerState& state = []() -> HttpServerState& {
    eventLog().setWakeUp([] {});
    auto& made = *new HttpServerState(serverState(routes(), eventFeedOf(eventLog())));
    for (int amount = 1; amount <= 3; ++amount) eventLog().record(testutil::fineEvent("Exceso de velocidad", amount));
    made.events->pull();
    const std::vector<GameplayEvent> drained = eventLog().drain();  // "/fines" answers the same in both runs
    return made;
  }();
  return state;
}

// Drives the connection as a transport does, and returns all it sent.
std::string serve(std::string_view input, Pieces pieces) {
  ConnectionProtocol connection(server());
  std::string output;
  bool inputEnded = false;
  NextStep step = NextStep::read;
  for (;;) {
    switch (step) {
      case NextStep::read: {
        fuzz::require(connection.unsent().empty(), "reading waits for no answer");
        const ConnectionPhase phase = connection.phase();
        fuzz::require(
            phase == ConnectionPhase::idle || phase == ConnectionPhase::reading || phase == ConnectionPhase::streaming,
            "a reading connection is idle, reading a request, or a subscriber waiting for events");
        if (input.empty()) {
          fuzz::require(!inputEnded, "the end of the input is reported once");
          inputEnded = true;
          step = connection.endOfInput();
          break;
        }
        const std::span<char> space = connection.readSpace();
        fuzz::require(space.size() > 0, "a read has room");
        const std::size_t size = std::min({space.size(), input.size(), pieces.next()});
        std::memcpy(space.data(), input.data(), size);
        input.remove_prefix(size);
        connection.received(size);
        step = connection.advance();
        break;
      }
      case NextStep::write: {
        const std::string_view unsent = connection.unsent();
        fuzz::require(!unsent.empty(), "a write has something to send");
        fuzz::require(connection.phase() == ConnectionPhase::writing, "a writing connection is writing");
        const std::size_t size = std::min(unsent.size(), pieces.next());
        output.append(unsent.substr(0, size));
        connection.sent(size);
        if (connection.unsent().empty()) step = connection.advance();
        break;
      }
      case NextStep::linger:
        fuzz::require(connection.phase() == ConnectionPhase::lingering, "a lingering connection is lingering");
        [[fallthrough]];
      case NextStep::close:
        fuzz::require(connection.unsent().empty(), "the connection ends after its last answer");
        return output;
    }
  }
}

// The answers with each Date value blanked: the second may change between two runs.
std::string withoutDates(std::string answers) {
  constexpr std::string_view kDateField = "\r\nDate: ";
  constexpr std::size_t kDateSize = 29;  // "Tue, 15 Dec 2026 10:00:00 GMT"
  for (std::size_t at = answers.find(kDateField); at != std::string::npos; at = answers.find(kDateField, at + 1)) {
    const std::size_t value = at + kDateField.size();
    answers.replace(value, std::min(kDateSize, answers.size() - value), kDateSize, '-');
  }
  return answers;
}

// The frames a WebSocket subscriber was sent after the handshake, in order: those owed
// to the client (pongs, the close) and the events.
struct StreamFrames {
  std::vector<std::string_view> owed;
  std::vector<std::string_view> events;
};

constexpr std::uint8_t kCloseOpcode = 0x8;

std::uint8_t opcodeOf(std::string_view frame) { return static_cast<std::uint8_t>(frame[0]) & 0x0f; }

// The size of the server frame `bytes` start with, header included (unmasked, with
// a 7-bit, 16-bit or 64-bit length), or more than `bytes` holds when it is cut.
std::size_t frameSize(std::string_view bytes) {
  if (bytes.size() < 2) return bytes.size() + 1;
  const std::size_t shortLength = static_cast<std::uint8_t>(bytes[1]) & 0x7f;
  const std::size_t lengthBytes = shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0;
  if (bytes.size() < 2 + lengthBytes) return bytes.size() + 1;
  std::size_t length = lengthBytes == 0 ? shortLength : 0;
  for (std::size_t i = 0; i < lengthBytes; ++i) length = length << 8 | static_cast<std::uint8_t>(bytes[2 + i]);
  return length > bytes.size() ? bytes.size() + 1 : 2 + lengthBytes + length;
}

StreamFrames framesOf(std::string_view bytes) {
  StreamFrames frames;
  while (!bytes.empty()) {
    fuzz::require(frames.owed.empty() || opcodeOf(frames.owed.back()) != kCloseOpcode, "nothing follows the close");
    const std::size_t size = frameSize(bytes);
    fuzz::require(size <= bytes.size(), "the frames sent are whole");
    const std::string_view frame = bytes.substr(0, size);
    (opcodeOf(frame) >= kCloseOpcode ? frames.owed : frames.events).push_back(frame);
    bytes.remove_prefix(size);
  }
  return frames;
}

bool startsWith(const std::vector<std::string_view>& longer, const std::vector<std::string_view>& shorter) {
  return shorter.size() <= longer.size() && std::equal(shorter.begin(), shorter.end(), longer.begin());
}

// `whole` and `pieced` are the answers of two runs of the same bytes. The handshake's
// answer is found by its status line, which no answer before it can hold (none repeats
// a line break it was sent) and which comes before every frame.
void requireSameAnswers(const std::string& whole, const std::string& pieced) {
  constexpr std::string_view kUpgraded = "HTTP/1.1 101 Switching Protocols\r\n";
  constexpr const char* kDifferent = "the answers do not depend on how the bytes are split";
  if (pieced == whole) return;
  const std::size_t handshake = whole.find(kUpgraded);
  fuzz::require(handshake != std::string::npos, kDifferent);
  const std::size_t framesStart = whole.find("\r\n\r\n", handshake) + 4;
  fuzz::require(whole.compare(0, framesStart, pieced, 0, framesStart) == 0, kDifferent);
  const StreamFrames wholeFrames = framesOf(std::string_view(whole).substr(framesStart));
  const StreamFrames piecedFrames = framesOf(std::string_view(pieced).substr(framesStart));
  fuzz::require(wholeFrames.owed == piecedFrames.owed,
                "the frames owed to a WebSocket client do not depend on how "
                "its bytes are split");
  const bool closed = !wholeFrames.owed.empty() && opcodeOf(wholeFrames.owed.back()) == kCloseOpcode;
  fuzz::require(closed ? startsWith(wholeFrames.events, piecedFrames.events) ||
                             startsWith(piecedFrames.events, wholeFrames.events)
                       : wholeFrames.events == piecedFrames.events,
                "a WebSocket subscriber's events are the same, but for those its close cut short");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<brantholm::fuzz::PiecedInput> input = brantholm::fuzz::splitInput(data, size);
  if (!input) return 0;
  const std::string whole = withoutDates(serve(input->bytes, Pieces({})));
  const std::string pieced = withoutDates(serve(input->bytes, Pieces(input->sizes)));
  requireSameAnswers(whole, pieced);
  return 0;
}
