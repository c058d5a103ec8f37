#include "text/utf8.h"

#include <array>
#include <cstdint>

namespace brantholm {
namespace {

// What a lead byte says about the sequence it begins.
struct LeadByte {
  std::uint8_t width = 1;  // 1: the byte begins no multi-byte sequence
  std::uint8_t payloadMask = 0;
  // Bounds of the first continuation byte; the tighter ones after E0, ED, F0 and F4 are
  // what exclude overlong forms, surrogates and values past U+10FFFF.
  std::uint8_t secondLow = 0;
  std::uint8_t secondHigh = 0;
};

constexpr LeadByte leadByte(unsigned byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x1F, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0x0F, 0xA0, 0xBF};
  if (byte == 0xED) return {3, 0x0F, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x0F, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x07, 0x90, 0xBF};
  if (byte == 0xF4) return {4, 0x07, 0x80, 0x8F};
  if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x07, 0x80, 0xBF};
  return {};
}

constexpr auto kLeadBytes = [] {
  std::array<LeadByte, 256> table{};
  for (unsigned byte = 0; byte < table.size(); ++byte) table[byte] = leadByte(byte);
  return table;
}();

bool isContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Whether `bytes`, fewer than a whole sequence, can still grow into one.
bool beginsSequence(std::string_view bytes) {
  const LeadByte& lead = kLeadBytes[static_cast<std::uint8_t>(bytes[0])];
  if (lead.width == 1 || bytes.size() >= lead.width) return false;
  if (bytes.size() > 1) {
    const auto second = static_cast<std::uint8_t>(bytes[1]);
    if (second < lead.secondLow || second > lead.secondHigh) return false;
  }
  return bytes.size() < 3 || isContinuation(static_cast<std::uint8_t>(bytes[2]));
}

}  // namespace

Utf8Sequence decodeUtf8(std::string_view bytes) {
  const auto first = static_cast<std::uint8_t>(bytes[0]);
  if (first < 0x80) return {first, 1, true};

  const LeadByte& lead = kLeadBytes[first];
  if (lead.width == 1 || bytes.size() < lead.width) return {};
  const auto second = static_cast<std::uint8_t>(bytes[1]);
  if (second < lead.secondLow || second > lead.secondHigh) return {};

  char32_t rune = ((first & lead.payloadMask) << 6) | (second & 0x3Fu);
  for (std::size_t i = 2; i < lead.width; ++i) {
    const auto next = static_cast<std::uint8_t>(bytes[i]);
    if (!isContinuation(next)) return {};
    rune = (rune << 6) | (next & 0x3Fu);
  }
  return {rune, lead.width, true};
}

bool Utf8Checker::write(std::string_view piece) {
  if (pendingSize_ > 0 && !completePending(piece)) return false;
  while (!piece.empty()) {
    const Utf8Sequence sequence = decodeUtf8(piece);
    if (!sequence.valid) {
      if (!beginsSequence(piece)) return false;
      pendingSize_ = piece.copy(pending_.data(), pending_.size());
      return true;
    }
    piece.remove_prefix(sequence.width);
  }
  return true;
}

// Adds the piece's first bytes to the sequence begun before it; false when they cannot
// belong to it.
bool Utf8Checker::completePending(std::string_view& piece) {
  const std::size_t width = kLeadBytes[static_cast<std::uint8_t>(pending_[0])].width;
  const std::size_t taken = piece.copy(pending_.data() + pendingSize_, width - pendingSize_);
  piece.remove_prefix(taken);
  pendingSize_ += taken;
  const std::string_view sequence(pending_.data(), pendingSize_);
  if (pendingSize_ < width) return beginsSequence(sequence);
  pendingSize_ = 0;
  return decodeUtf8(sequence).valid;
}

bool Utf8Checker::finish() {
  const bool whole = pendingSize_ == 0;
  pendingSize_ = 0;
  return whole;
}

bool isValidUtf8(std::string_view text) {
  Utf8Checker checker;
  return checker.write(text) && checker.finish();
}

}  // namespace brantholm
