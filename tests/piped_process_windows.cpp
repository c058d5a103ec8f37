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
bool createPipe(HANDLE& childEnd, HANDLE& ownEnd, bool childReads, DWORD size = 0) {
  SECURITY_ATTRIBUTES inheritable{
      .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, size)) return false;
  childEnd = childReads ? readEnd : writeEnd;
  ownEnd = childReads ? writeEnd : readEnd;
  SetHandleInformation(ownEnd, HANDLE_FLAG_INHERIT, 0);
  return true;
}

// The buffer asked for an unread pipe, which is filled before the program starts so
// that its first write blocks.
constexpr DWORD kUnreadPipeSize = 4096;

std::size_t fillPipe(HANDLE writeEnd) {
  const std::string filler(kUnreadPipeSize, 'x');
  DWORD written = 0;
  if (!WriteFile(writeEnd, filler.data(), kUnreadPipeSize, &written, nullptr)) return 0;
  return written;
}

}  // namespace

std::optional<ChildHandles> startChild(const std::string& program, Output output) {
  HANDLE childInput = nullptr, ownInput = nullptr, childOutput = nullptr, ownOutput = nullptr;
  if (!createPipe(childInput, ownInput, true)) return std::nullopt;
  if (output != Output::closed &&
      !createPipe(childOutput, ownOutput, false, output == Output::unread ? kUnreadPipeSize : 0)) {
    CloseHandle(childInput);
    CloseHandle(ownInput);
    return std::nullopt;
  }
  const std::size_t filler = output == Output::unread ? fillPipe(childOutput) : 0;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childInput;
  startup.hStdOutput = childOutput;  // none when the output is closed
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  std::wstring commandLine = commandLineFor(program);
  const bool started =
      CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  CloseHandle(childInput);
  if (childOutput != nullptr) CloseHandle(childOutput);
  if (output == Output::readerGone) {
    CloseHandle(ownOutput);
    ownOutput = nullptr;
  }
  if (!started) {
    CloseHandle(ownInput);
    if (ownOutput != nullptr) CloseHandle(ownOutput);
    return std::nullopt;
  }
  CloseHandle(process.hThread);
  return ChildHandles{.process = fromHandle(process.hProcess),
                      .input = fromHandle(ownInput),
                      .output = ownOutput != nullptr ? fromHandle(ownOutput) : -1,
                      .outputFiller = filler};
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
  if (child.output != -1) CloseHandle(asHandle(child.output));
  CloseHandle(asHandle(child.process));
  child = {};
}

}  // namespace brantholm::test
