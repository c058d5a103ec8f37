// A WebSocket client's frames from arbitrary bytes: the answers and whether the
// connection stays open must be the same however the bytes arrive, the answers never
// outgrow what was read (but for one closing frame), and nothing is answered once the
// reader has said close.
//
// Input: one byte N, then N bytes that give the sizes of the reads in turn (each byte B
// allows B + 1 bytes), then what the client sends.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/pieces.h"
#include "fuzz/require.h"
#include "service/websocket/websocket_frames.h"

namespace {

using brantholm::WebSocketReader;

// The reader holds no more than a header, a control payload and a few counters, whatever
// the client sends: nothing it keeps grows.
static_assert(sizeof(WebSocketReader) <= 256);

struct Result {
  std::string out;
  WebSocketReader::State state;
};

Result readWhole(std::string_view client) {
  WebSocketReader reader;
  Result result;
  result.state = reader.read(client, result.out);
  return result;
}

Result readInPieces(std::string_view client, brantholm::fuzz::Pieces pieces) {
  WebSocketReader reader;
  Result result{{}, WebSocketReader::State::open};
  while (!client.empty()) {
    const std::size_t size = std::min(pieces.next(), client.size());
    const std::size_t before = result.out.size();
    const WebSocketReader::State previous = result.state;
    result.state = reader.read(client.substr(0, size), result.out);
    if (previous == WebSocketReader::State::close) {
      brantholm::fuzz::require(result.state == WebSocketReader::State::close, "a closed reader stays closed");
      brantholm::fuzz::require(result.out.size() == before, "a closed reader answers nothing more");
    }
    client.remove_prefix(size);
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<brantholm::fuzz::PiecedInput> input = brantholm::fuzz::splitInput(data, size);
  if (!input) return 0;
  const std::string_view client = input->bytes;

  const Result whole = readWhole(client);
  // Each answer is at most the size of the frame it answers, but for the close frame a
  // fault brings: 4 bytes, answering as few as 2.
  constexpr std::size_t kFaultClose = 4;
  brantholm::fuzz::require(whole.out.size() <= client.size() + kFaultClose,
                           "the answers are no larger than what was read");
  if (input->sizes.empty()) return 0;
  const Result pieced = readInPieces(client, brantholm::fuzz::Pieces(input->sizes));
  brantholm::fuzz::require(pieced.out == whole.out, "the answers do not depend on how the bytes are split");
  brantholm::fuzz::require(pieced.state == whole.state, "the state does not depend on how the bytes are split");
  return 0;
}
