#pragma once

#include <cstdint>
#include <string>

#include "platform/telemetry_view.h"

namespace brantholm::test {

// A block of kTelemetryViewSize zero bytes that no other process sees: written in place
// as a publisher writes, and read through a view as the service reads the real one.
class PrivateBlock {
 public:
  PrivateBlock();
  ~PrivateBlock();
  PrivateBlock(const PrivateBlock&) = delete;
  PrivateBlock& operator=(const PrivateBlock&) = delete;

  std::uint8_t* bytes() const { return bytes_; }
  const TelemetryView& view() const { return view_; }

 private:
  std::string name_;  // where the platform names it, else empty
  std::uint8_t* bytes_ = nullptr;
  TelemetryView view_;
};

}  // namespace brantholm::test
