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
  return OpenedView{
      .view = {.handle = reinterpret_cast<std::intptr_t>(mapping), .base = static_cast<const std::uint8_t*>(base)},
      .error = {}};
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
