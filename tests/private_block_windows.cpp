#include <windows.h>

#include <cstdlib>

#include "tests/private_block.h"

namespace brantholm::test {

PrivateBlock::PrivateBlock() {
  const HANDLE mapping =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kTelemetryViewSize, nullptr);
  if (mapping == nullptr) std::abort();
  void* bytes = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kTelemetryViewSize);
  if (bytes == nullptr) std::abort();
  bytes_ = static_cast<std::uint8_t*>(bytes);
  view_ = {.handle = reinterpret_cast<std::intptr_t>(mapping), .base = bytes_};
}

PrivateBlock::~PrivateBlock() {
  UnmapViewOfFile(bytes_);
  CloseHandle(reinterpret_cast<HANDLE>(view_.handle));
}

}  // namespace brantholm::test
