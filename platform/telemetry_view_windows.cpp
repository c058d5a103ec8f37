#include <windows.h>

#include <string>
#include <thread>

#include "platform/acquire_copy.h"
#include "platform/system_error_text.h"
#include "platform/telemetry_view.h"
#include "platform/telemetry_block_name.h"

namespace brantholm {
namespace {

using OpenFileMappingFunction = HANDLE(WINAPI*)(DWORD, BOOL, LPCWSTR);
using MapViewOfFileFunction = LPVOID(WINAPI*)(HANDLE, DWORD, DWORD, DWORD, SIZE_T);
using CloseHandleFunction = BOOL(WINAPI*)(HANDLE);
using UnmapViewOfFileFunction = BOOL(WINAPI*)(LPCVOID);

// The mapping functions are looked up by name on first use, so the executable's import
// table does not name them.
struct MappingFunctions {
  OpenFileMappingFunction openFileMapping = nullptr;
  MapViewOfFileFunction mapViewOfFile = nullptr;
  CloseHandleFunction closeHandle = nullptr;
  UnmapViewOfFileFunction unmapViewOfFile = nullptr;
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
      .unmapViewOfFile = lookUp<UnmapViewOfFileFunction>(kernel32, "UnmapViewOfFile"),
  };
  if (!functions.openFileMapping || !functions.mapViewOfFile || !functions.closeHandle || !functions.unmapViewOfFile) {
    functions.lookUpError = GetLastError();
  }
  return functions;
}

const MappingFunctions& mappingFunctions() {
  static const MappingFunctions functions = lookUpMappingFunctions();
  return functions;
}

OpenedView failure(std::string_view operation, DWORD code, ViewUnavailable unavailable = ViewUnavailable::absent,
                   std::size_t blockSize = 0) {
  return OpenedView{.view = {},
                    .unavailable = unavailable,
                    .error = systemErrorText(operation, static_cast<int>(code)),
                    .blockSize = blockSize};
}

ViewUnavailable unavailableAfter(DWORD code) {
  return code == ERROR_ACCESS_DENIED ? ViewUnavailable::accessDenied : ViewUnavailable::absent;
}

// The size of the mapping, in whole pages, as a view of all of it shows; 0 when that
// cannot be mapped either. Windows refuses a view larger than its mapping with the error
// it gives for a mapping this account may not read: this tells the two apart.
std::size_t mappedSize(const MappingFunctions& system, HANDLE mapping) {
  const void* whole = system.mapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  if (whole == nullptr) return 0;
  MEMORY_BASIC_INFORMATION region{};
  const std::size_t size = VirtualQuery(whole, &region, sizeof region) == sizeof region ? region.RegionSize : 0;
  system.unmapViewOfFile(whole);
  return size;
}

OpenedView mapFailure(const MappingFunctions& system, HANDLE mapping, DWORD code) {
  const std::size_t size = mappedSize(system, mapping);
  if (size != 0 && size < kTelemetryViewSize) return failure("MapViewOfFile", code, ViewUnavailable::tooSmall, size);
  return failure("MapViewOfFile", code, unavailableAfter(code));
}

}  // namespace

OpenedView openSharedMemory() {
  const MappingFunctions& system = mappingFunctions();
  if (system.lookUpError != 0) return failure("GetProcAddress", system.lookUpError);

  const HANDLE mapping = system.openFileMapping(FILE_MAP_READ, FALSE, kTelemetryBlockName);
  if (mapping == nullptr) {
    const DWORD error = GetLastError();
    return failure("OpenFileMapping", error, unavailableAfter(error));
  }

  const void* base = system.mapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kTelemetryViewSize);
  if (base == nullptr) {
    OpenedView failed = mapFailure(system, mapping, GetLastError());
    system.closeHandle(mapping);
    return failed;
  }
  // Handle and view are never released: the handle keeps the mapping alive across the
  // game's restarts, and the next game writes into the same memory.
  return OpenedView{
      .view = {.handle = reinterpret_cast<std::intptr_t>(mapping), .base = static_cast<const std::uint8_t*>(base)},
      .unavailable = ViewUnavailable::absent,
      .error = {},
      .blockSize = 0};
}

// A mapping keeps the size it was created with, so every read of the view is whole.
bool readView(const TelemetryView& view, std::size_t offset, std::span<std::uint8_t> into) {
  copyAcquiring(view.base + offset, into);
  return true;
}

bool isStillWhole(const TelemetryView&) { return true; }

bool awaitChange(const TelemetryView&, std::chrono::milliseconds pause) {
  std::this_thread::sleep_for(pause);
  return false;
}

// The view's handle keeps the mapping alive while the game is away, and the next game
// publishes into it again: a view here is never withdrawn.
bool closeIfWithdrawn(TelemetryView&) { return false; }
bool closeIfReplaced(TelemetryView&) { return false; }

}  // namespace brantholm
