#include <windows.h>

#include <cstring>

#include "platform/published_block.h"
#include "platform/system_error_text.h"
#include "platform/telemetry_block_name.h"

namespace brantholm {
namespace {

CreatedBlock failure(std::string_view operation, DWORD code) {
  return CreatedBlock{.block = {}, .error = systemErrorText(operation, static_cast<int>(code))};
}

}  // namespace

CreatedBlock createPublishedBlock(std::size_t size) {
  const HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size),
                                            kTelemetryBlockName);
  if (mapping == nullptr) return failure("CreateFileMapping", GetLastError());
  void* base = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, size);
  if (base == nullptr) {
    const DWORD error = GetLastError();
    CloseHandle(mapping);
    return failure("MapViewOfFile", error);
  }
  // A reader's handle keeps the previous game's mapping, bytes and all; a new game
  // starts from zeros.
  std::memset(base, 0, size);
  return CreatedBlock{.block = {.base = static_cast<std::uint8_t*>(base),
                                .size = size,
                                .handle = reinterpret_cast<std::intptr_t>(mapping)},
                      .error = {}};
}

void removePublishedBlock(PublishedBlock& block) {
  UnmapViewOfFile(block.base);
  CloseHandle(reinterpret_cast<HANDLE>(block.handle));
  block = {};
}

}  // namespace brantholm
