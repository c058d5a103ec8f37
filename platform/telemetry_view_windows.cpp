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

OpenedView failure(std::string_view operation, DWORD code, ViewUnavailable unavailable = ViewUnavailable::absent) {
  return OpenedView{.view = {},
                    .unavailable = unavailable,
                    .error = systemErrorText(operation, static_cast<int>(code)),
                    .blockSize = 0,
                    .blockSizeAtMost = false};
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
  if (size == 0 || size >= kTelemetryViewSize) return failure("MapViewOfFile", code, unavailableAfter(code));
  OpenedView tooSmall = failure("MapViewOfFile", code, ViewUnavailable::tooSmall);
  tooSmall.blockSize = size;
  tooSmall.blockSizeAtMost = true;  // the system tells no finer than its pages
  return tooSmall;
}

void release(TelemetryView& view) {
  const MappingFunctions& system = mappingFunctions();
  system.unmapViewOfFile(view.base);
  system.closeHandle(reinterpret_cast<HANDLE>(view.handle));
  view = {};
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
  return OpenedView{
      .view = {.handle = reinterpret_cast<std::intptr_t>(mapping), .base = static_cast<const std::uint8_t*>(base)},
      .unavailable = ViewUnavailable::absent,
      .error = {},
      .blockSize = 0,
      .blockSizeAtMost = false};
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

// Windows tells a reader nothing of the publisher's going: closeIfReplaced finds out.
bool closeIfWithdrawn(TelemetryView&) { return false; }

// A mapping lives while any handle or view of it is open, so ours alone would keep a quit
// game's block, and lock out a publisher that asks for a larger one. Letting both go and
// opening the name again tells whether anyone else still holds it. Between the two the
// publisher's memory stays as it was, its flags included, so the caller's memory of them
// holds across the check.
bool closeIfReplaced(TelemetryView& view) {
  release(view);
  OpenedView reopened = openSharedMemory();
  if (!reopened.view) return true;
  view = reopened.view;
  return false;
}

}  // namespace brantholm
