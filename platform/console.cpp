#include "platform/console.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/standard_streams.h"

namespace brantholm {
namespace {

// A terminal paused for a whole game must not grow the process without end: past this
// many waiting lines, new ones are dropped.
constexpr std::size_t kMaxWaitingLines = 10000;

struct ConsoleWriter {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> waiting;
  bool writing = false;  // a line is on its way out

  bool allWritten() const { return waiting.empty() && !writing; }

  void hand(std::string text) {
    std::lock_guard lock(mutex);
    if (waiting.size() >= kMaxWaitingLines) return;
    waiting.push_back(std::move(text));
    changed.notify_all();
  }

  void writeForever() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return !waiting.empty(); });
      const std::string line = std::move(waiting.front());
      waiting.pop_front();
      writing = true;
      lock.unlock();
      writeStandardOutput(line);
      lock.lock();
      writing = false;
      changed.notify_all();
    }
  }
};

// Started on first use and never destroyed: threads that outlive `main` still hand it
// lines while the process ends.
ConsoleWriter& consoleWriter() {
  static ConsoleWriter& writer = []() -> ConsoleWriter& {
    auto* started = new ConsoleWriter;
    std::thread([started] { started->writeForever(); }).detach();
    return *started;
  }();
  return writer;
}

}  // namespace

void writeConsoleLine(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole += line;
  whole += '\n';
  consoleWriter().hand(std::move(whole));
}

void writeConsoleText(std::string_view text) { consoleWriter().hand(std::string(text)); }

void waitForConsole() {
  ConsoleWriter& writer = consoleWriter();
  std::unique_lock lock(writer.mutex);
  writer.changed.wait(lock, [&] { return writer.allWritten(); });
}

bool waitForConsole(std::chrono::milliseconds patience) {
  ConsoleWriter& writer = consoleWriter();
  std::unique_lock lock(writer.mutex);
  return writer.changed.wait_for(lock, patience, [&] { return writer.allWritten(); });
}

}  // namespace brantholm
