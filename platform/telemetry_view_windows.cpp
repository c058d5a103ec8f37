#include <windows.h>

#include <cstring>
#include <string>

#include "platform/telemetry_view.h"
#include "platform/system_error_text.h"
#include "platform/telemetry_block_name.h"

namespace brantholm {
namespace {

using OpenFileMappingFunction = HANDLE(WINAPI*)(DWORD, BOOL, LPCWSTR);
using MapViewOfFileFunction = LPVOID(WINAPI*)(HANDLE, DWORD, DWORD, DWORD, SIZE_T);
using CloseHandleFunction = BOOL(WINAPI*)(HANDLE);

// The mapping functions are looked up by name on first use, so the executable's import
// table does not name them.
struct MappingFunctions {
  OpenFileMappingFunction openFileMapping = nullptr;
  MapViewOfFileFunction mapViewOfFile = nullptr;
  CloseHandleFunction closeHandle = nullptr;
  DWORD lookUpError = 0;  // set when one of them could not be found
};

template <typename Function>
Function lookUp(HMODULE module, const char* name) {
  // Through the generic function pointer type, which GCC lets any function type pass.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

MappingFunctions lookUpMappingFunctions() {
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return {.lookUpError = GetLastError()};
  MappingFunctions functions{
      .openFileMapping = lookUp<OpenFileMappingFunction>(kernel32, "OpenFileMappingW"),
      .mapViewOfFile = lookUp<MapViewOfFileFunction>(kernel32, "MapViewOfFile"),
      .closeHandle = lookUp<CloseHandleFunction>(kernel32, "CloseHandle"),
  };
  if (!functions.openFileMapping || !functions.mapViewOfFile || !functions.closeHandle) {
    functions.lookUpError = GetLastError();
  }
  return functions;
}

const MappingFunctions& mappingFunctions() {
  static const MappingFunctions functions = lookUpMappingFunctions();
  return functions;
}

OpenedView failure(std::string_view operation, DWORD code) {
  return OpenedView{.view = {}, .error = systemErrorText(operation, static_cast<int>(code))};
}

}  // namespace

OpenedView openSharedMemory() {
  const MappingFunctions& system = mappingFunctions();
  if (system.lookUpError != 0) return failure("GetProcAddress", system.lookUpError);

  const HANDLE mapping = system.openFileMapping(FILE_MAP_READ, FALSE, kTelemetryBlockName);
  if (mapping == nullptr) return failure("OpenFileMapping", GetLastError());

  const void* base = system.mapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kTelemetryViewSize);
  if (base == nullptr) {
    const DWORD error = GetLastError();
    system.closeHandle(mapping);
    return failure("MapViewOfFile", error);
  }
  // Handle and view are never released: the handle keeps the mapping alive across the
  // game's restarts, and the next game writes into the same memory.
  return OpenedView{.view = {.handle = reinterpret_cast<std::intptr_t>(mapping),
                             .base = static_cast<const std::uint8_t*>(base)},
                    .error = {}};
}

// A mapping keeps the size it was created with, so every read of the view is whole. The
// publisher writes from another process at any moment: everything is loaded from memory,
// with acquire order, eight bytes at a time where aligned (a poll reads a few KiB). The
// view is read-only, which std::atomic_ref cannot take.
bool readView(const TelemetryView& view, std::size_t offset, std::span<std::uint8_t> into) {
  const std::uint8_t* from = view.base + offset;
  for (std::size_t i = 0; i < into.size();) {
    if (reinterpret_cast<std::uintptr_t>(from + i) % sizeof(std::uint64_t) == 0 &&
        into.size() - i >= sizeof(std::uint64_t)) {
      const std::uint64_t word =
          __atomic_load_n(reinterpret_cast<const std::uint64_t*>(from + i), __ATOMIC_ACQUIRE);
      std::memcpy(into.data() + i, &word, sizeof word);
      i += sizeof word;
    } else {
      into[i] = __atomic_load_n(from + i, __ATOMIC_ACQUIRE);
      ++i;
    }
  }
  return true;
}

// The view's handle keeps the mapping alive while the game is away, and the next game
// publishes into it again: a view here is never withdrawn.
bool closeIfWithdrawn(TelemetryView&) { return false; }
bool closeIfReplaced(TelemetryView&) { return false; }

}  // namespace brantholm
