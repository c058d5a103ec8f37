#include "tests/piped_process.h"

#include <algorithm>

namespace brantholm::test {

PipedProcess::PipedProcess(const std::string& program, Ending ending, Output output) : ending_(ending) {
  const std::optional<ChildHandles> child = startChild(program, output);
  if (!child) return;
  child_ = *child;
  started_ = true;
  if (output == Output::read) reader_ = std::thread([this] { readLines(); });
}

PipedProcess::~PipedProcess() {
  if (!started_) return;
  closeChildInput(child_);
  const auto grace = ending_ == Ending::kill ? std::chrono::seconds(0) : std::chrono::seconds(10);
  if (!exitStatus_ && !waitForChildExit(child_, grace)) killChild(child_);
  if (reader_.joinable()) reader_.join();
  releaseChild(child_);
}

bool PipedProcess::sendLine(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  return writeToChild(child_, whole);
}

std::optional<std::string> PipedProcess::nextLine(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, timeout, [this] { return !lines_.empty() || outputEnded_; });
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

std::optional<int> PipedProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (!exitStatus_) exitStatus_ = waitForChildExit(child_, timeout);
  return exitStatus_;
}

std::string PipedProcess::command(std::string_view line) {
  if (!sendLine(line)) return "(could not send)";
  return nextLine(std::chrono::seconds(20)).value_or("(no answer)");
}

void PipedProcess::resumeReading() {
  reader_ = std::thread([this] { readLines(); });
}

void PipedProcess::readLines() {
  std::string pending;
  char buffer[4096];
  for (std::size_t filler = child_.outputFiller; filler > 0;) {
    const std::size_t count = readFromChild(child_, buffer, std::min(filler, sizeof buffer));
    if (count == 0) break;
    filler -= count;
  }
  while (const std::size_t count = readFromChild(child_, buffer, sizeof buffer)) {
    pending.append(buffer, count);
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      std::lock_guard lock(mutex_);
      lines_.push_back(pending.substr(0, end));
      arrived_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  outputEnded_ = true;
  arrived_.notify_all();
}

}  // namespace brantholm::test
