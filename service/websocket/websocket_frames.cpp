#include "service/websocket/websocket_frames.h"

#include <algorithm>
#include <cstring>

namespace brantholm {
namespace {

namespace opcode {
constexpr std::uint8_t continuation = 0x0;
constexpr std::uint8_t text = 0x1;
constexpr std::uint8_t binary = 0x2;
constexpr std::uint8_t close = 0x8;
constexpr std::uint8_t ping = 0x9;
constexpr std::uint8_t pong = 0xA;
}  // namespace opcode

constexpr std::uint8_t kFinal = 0x80;
constexpr std::uint8_t kReservedBits = 0x70;
constexpr std::uint8_t kOpcodeBits = 0x0F;
constexpr std::uint8_t kMasked = 0x80;
constexpr std::uint8_t kLengthBits = 0x7F;
constexpr std::uint8_t kLength16 = 126;  // the length follows in 2 bytes
constexpr std::uint8_t kLength64 = 127;  // the length follows in 8 bytes
constexpr std::size_t kMaskSize = 4;
constexpr std::size_t kControlLimit = 125;

// Text payloads are unmasked for the UTF-8 check this much at a time.
constexpr std::size_t kUnmaskChunk = 256;

std::uint64_t bigEndian(const std::uint8_t* bytes, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = value << 8 | bytes[i];
  return value;
}

void appendBigEndian(std::string& out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = size; i-- > 0;) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

void appendFrame(std::string& out, std::uint8_t opcode, std::string_view payload) {
  out += static_cast<char>(kFinal | opcode);
  if (payload.size() < kLength16) {
    out += static_cast<char>(payload.size());
  } else if (payload.size() <= 0xFFFF) {
    out += static_cast<char>(kLength16);
    appendBigEndian(out, payload.size(), 2);
  } else {
    out += static_cast<char>(kLength64);
    appendBigEndian(out, payload.size(), 8);
  }
  out += payload;
}

bool isControl(std::uint8_t opcode) { return opcode >= opcode::close; }

// The codes a client may close with (RFC 6455, section 7.4, and IANA's registry):
// Beast's own check also takes codes past 4999, which no range defines.
bool isValidCloseCode(std::uint16_t code) {
  if (code >= 3000) return code <= 4999;
  if (code < 1000 || code > 1014) return false;
  return code != 1004 && code != 1005 && code != 1006;
}

// Whether a frame header's first two bytes break the protocol, given whether a
// fragmented message is under way.
bool breaksProtocol(std::uint8_t first, std::uint8_t second, bool inMessage) {
  if ((first & kReservedBits) != 0 || (second & kMasked) == 0) return true;
  switch (first & kOpcodeBits) {
    case opcode::continuation: return !inMessage;
    case opcode::text:
    case opcode::binary: return inMessage;
    case opcode::close:
    case opcode::ping:
    case opcode::pong: return (first & kFinal) == 0 || (second & kLengthBits) > kControlLimit;
    default: return true;
  }
}

// A length must take the shortest of its three encodings, and 63 bits at most.
bool isMinimalLength(std::uint8_t lengthCode, std::uint64_t length) {
  if (lengthCode == kLength16) return length >= kLength16;
  if (lengthCode == kLength64) return length > 0xFFFF && length >> 63 == 0;
  return true;
}

}  // namespace

void appendTextFrame(std::string& out, std::string_view payload) { appendFrame(out, opcode::text, payload); }

void appendCloseFrame(std::string& out, std::uint16_t code) {
  const char payload[] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  appendFrame(out, opcode::close, std::string_view(payload, sizeof payload));
}

void appendCloseFrame(std::string& out) { appendFrame(out, opcode::close, {}); }

WebSocketReader::State WebSocketReader::read(std::string_view bytes, std::string& out) {
  while (state_ == State::open && !bytes.empty()) {
    if (part_ == Part::header) {
      readHeader(bytes, out);
    } else {
      readPayload(bytes, out);
    }
  }
  return state_;
}

// The header's size, once its first two bytes are known: they tell how the length is
// encoded. A client's frames are all masked.
std::size_t WebSocketReader::headerSize() const {
  if (headerRead_ < 2) return 2;
  switch (header_[1] & kLengthBits) {
    case kLength16: return 2 + 2 + kMaskSize;
    case kLength64: return 2 + 8 + kMaskSize;
    default: return 2 + kMaskSize;
  }
}

void WebSocketReader::readHeader(std::string_view& bytes, std::string& out) {
  const std::size_t size = std::min(headerSize() - headerRead_, bytes.size());
  std::memcpy(header_.data() + headerRead_, bytes.data(), size);
  headerRead_ += size;
  bytes.remove_prefix(size);
  // Faults the first two bytes show are answered at once, without waiting for more.
  if (headerRead_ == 2 && breaksProtocol(header_[0], header_[1], inMessage_)) {
    return closeWith(out, kCloseProtocolError);
  }
  if (headerRead_ == headerSize()) startFrame(out);
}

void WebSocketReader::startFrame(std::string& out) {
  opcode_ = header_[0] & kOpcodeBits;
  final_ = (header_[0] & kFinal) != 0;
  const std::uint8_t lengthCode = header_[1] & kLengthBits;
  const std::size_t lengthSize = headerSize() - 2 - kMaskSize;
  payloadSize_ = lengthSize == 0 ? lengthCode : bigEndian(&header_[2], lengthSize);
  std::memcpy(mask_.data(), &header_[2 + lengthSize], kMaskSize);
  headerRead_ = 0;
  payloadRead_ = 0;
  if (!isMinimalLength(lengthCode, payloadSize_)) return closeWith(out, kCloseProtocolError);
  if (!isControl(opcode_)) {
    // Judged on the length announced, before any of the payload is read.
    if (payloadSize_ > kMessageLimit - messageSize_) return closeWith(out, kCloseMessageTooBig);
    messageSize_ += payloadSize_;
    if (opcode_ != opcode::continuation) {
      inMessage_ = true;
      textMessage_ = opcode_ == opcode::text;
    }
  }
  part_ = Part::payload;
  if (payloadSize_ == 0) endFrame(out);
}

void WebSocketReader::readPayload(std::string_view& bytes, std::string& out) {
  const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(payloadSize_ - payloadRead_, bytes.size()));
  const auto unmasked = [&](std::size_t i) {
    return static_cast<char>(bytes[i] ^ mask_[(payloadRead_ + i) % kMaskSize]);
  };
  if (isControl(opcode_)) {
    for (std::size_t i = 0; i < size; ++i) control_[payloadRead_ + i] = unmasked(i);
  } else if (textMessage_) {
    for (std::size_t done = 0; done < size;) {
      char chunk[kUnmaskChunk];
      const std::size_t chunkSize = std::min(kUnmaskChunk, size - done);
      for (std::size_t i = 0; i < chunkSize; ++i) chunk[i] = unmasked(done + i);
      if (!utf8_.write({chunk, chunkSize})) return closeWith(out, kCloseInvalidText);
      done += chunkSize;
    }
  }
  payloadRead_ += size;
  bytes.remove_prefix(size);
  if (payloadRead_ == payloadSize_) endFrame(out);
}

void WebSocketReader::endFrame(std::string& out) {
  part_ = Part::header;
  if (isControl(opcode_)) return answerControl(out);
  if (!final_) return;
  inMessage_ = false;
  messageSize_ = 0;
  if (textMessage_ && !utf8_.finish()) return closeWith(out, kCloseInvalidText);
}

void WebSocketReader::answerControl(std::string& out) {
  const std::string_view payload(control_.data(), static_cast<std::size_t>(payloadSize_));
  switch (opcode_) {
    case opcode::ping: return appendFrame(out, opcode::pong, payload);
    case opcode::close: return answerClose(out, payload);
    default: return;  // a pong, unasked or late: nothing is owed
  }
}

// A close is echoed with its code, or with none when it had none; its reason, which
// must be UTF-8 text, is not repeated.
void WebSocketReader::answerClose(std::string& out, std::string_view payload) {
  if (payload.empty()) {
    appendCloseFrame(out);
    state_ = State::close;
    return;
  }
  if (payload.size() == 1) return closeWith(out, kCloseProtocolError);
  const auto code = static_cast<std::uint16_t>(bigEndian(reinterpret_cast<const std::uint8_t*>(payload.data()), 2));
  if (!isValidCloseCode(code)) return closeWith(out, kCloseProtocolError);
  const std::string_view reason = payload.substr(2);
  if (!isValidUtf8(reason)) return closeWith(out, kCloseInvalidText);
  closeWith(out, code);  // the client's own code, echoed
}

void WebSocketReader::closeWith(std::string& out, std::uint16_t code) {
  appendCloseFrame(out, code);
  state_ = State::close;
}

}  // namespace brantholm
