#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace brantholm {

// Close codes the server sends (RFC 6455, section 7.4.1).
inline constexpr std::uint16_t kCloseGoingAway = 1001;  // the server stops
inline constexpr std::uint16_t kCloseProtocolError = 1002;
inline constexpr std::uint16_t kCloseInvalidText = 1007;  // text that is not UTF-8
inline constexpr std::uint16_t kCloseMessageTooBig = 1009;

// Appends one server frame: final, unmasked, with the shortest length encoding.
void appendTextFrame(std::string& out, std::string_view payload);
void appendCloseFrame(std::string& out, std::uint16_t code);
// A close frame with no code: the answer to one that had none.
void appendCloseFrame(std::string& out);

// Reads a WebSocket client's frames, apart from the transport, and writes what the
// server owes in answer: pongs to pings, and a close frame to a close or to a fault.
// Messages the client sends are read, checked and dropped, never stored. It holds at
// most a frame header, a control frame's payload and the UTF-8 checker's few bytes,
// however large the client's frames.
class WebSocketReader {
 public:
  // Whether the connection stays open, or closes once the answers are sent.
  enum class State { open, close };

  // Consumes all of `bytes`, the next the client sent, however they are split between
  // calls; appends the frames owed in answer to `out`. Once it has said close, it
  // ignores whatever more comes.
  [[nodiscard]] State read(std::string_view bytes, std::string& out);

  // The largest message read: a larger one closes the connection with 1009.
  static constexpr std::uint64_t kMessageLimit = 64 * 1024;

 private:
  // Where in a frame the next byte belongs.
  enum class Part { header, payload };

  void readHeader(std::string_view& bytes, std::string& out);
  void readPayload(std::string_view& bytes, std::string& out);
  [[nodiscard]] std::size_t headerSize() const;
  void startFrame(std::string& out);
  void endFrame(std::string& out);
  void answerControl(std::string& out);
  void answerClose(std::string& out, std::string_view payload);
  void closeWith(std::string& out, std::uint16_t code);

  State state_ = State::open;
  Part part_ = Part::header;
  std::array<std::uint8_t, 14> header_{};  // the largest frame header
  std::size_t headerRead_ = 0;
  // The frame being read.
  std::uint8_t opcode_ = 0;
  bool final_ = false;
  std::array<std::uint8_t, 4> mask_{};
  std::uint64_t payloadSize_ = 0;
  std::uint64_t payloadRead_ = 0;
  // The message being read, over its fragments.
  bool inMessage_ = false;
  bool textMessage_ = false;
  std::uint64_t messageSize_ = 0;
  Utf8Checker utf8_;
  // A control frame's payload, which must be read whole before it is answered.
  std::array<char, 125> control_{};
};

}  // namespace brantholm
