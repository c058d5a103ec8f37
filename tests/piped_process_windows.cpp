#include <windows.h>

#include <string>

#include "tests/piped_process.h"

namespace brantholm::test {
namespace {

HANDLE asHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::intptr_t fromHandle(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

std::wstring commandLineFor(const std::string& program) {
  std::wstring wide(program.begin(), program.end());  // build paths are ASCII
  return L"\"" + wide + L"\"";
}

// A pipe whose child end is inherited and whose own end is not, so that children
// started later do not hold it open.
bool createPipe(HANDLE& childEnd, HANDLE& ownEnd, bool childReads) {
  SECURITY_ATTRIBUTES inheritable{.nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr,
                                  .bInheritHandle = TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return false;
  childEnd = childReads ? readEnd : writeEnd;
  ownEnd = childReads ? writeEnd : readEnd;
  SetHandleInformation(ownEnd, HANDLE_FLAG_INHERIT, 0);
  return true;
}

}  // namespace

std::optional<ChildHandles> startChild(const std::string& program) {
  HANDLE childInput = nullptr, ownInput = nullptr, childOutput = nullptr, ownOutput = nullptr;
  if (!createPipe(childInput, ownInput, true)) return std::nullopt;
  if (!createPipe(childOutput, ownOutput, false)) {
    CloseHandle(childInput);
    CloseHandle(ownInput);
    return std::nullopt;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childInput;
  startup.hStdOutput = childOutput;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  std::wstring commandLine = commandLineFor(program);
  const bool started =
      CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  CloseHandle(childInput);
  CloseHandle(childOutput);
  if (!started) {
    CloseHandle(ownInput);
    CloseHandle(ownOutput);
    return std::nullopt;
  }
  CloseHandle(process.hThread);
  return ChildHandles{.process = fromHandle(process.hProcess), .input = fromHandle(ownInput),
                      .output = fromHandle(ownOutput)};
}

bool writeToChild(const ChildHandles& child, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(asHandle(child.input), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

std::size_t readFromChild(const ChildHandles& child, char* buffer, std::size_t size) {
  DWORD count = 0;
  if (!ReadFile(asHandle(child.output), buffer, static_cast<DWORD>(size), &count, nullptr)) return 0;
  return count;
}

void closeChildInput(ChildHandles& child) {
  CloseHandle(asHandle(child.input));
  child.input = -1;
}

std::optional<int> waitForChildExit(const ChildHandles& child, std::chrono::milliseconds timeout) {
  if (WaitForSingleObject(asHandle(child.process), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD status = 0;
  GetExitCodeProcess(asHandle(child.process), &status);
  return static_cast<int>(status);
}

void killChild(const ChildHandles& child) {
  TerminateProcess(asHandle(child.process), 1);
  WaitForSingleObject(asHandle(child.process), INFINITE);
}

void releaseChild(ChildHandles& child) {
  CloseHandle(asHandle(child.output));
  CloseHandle(asHandle(child.process));
  child = {};
}

}  // namespace brantholm::test
