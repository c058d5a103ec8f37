#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace brantholm::test {

// Where a started program's standard output goes.
enum class Output {
  read,        // a pipe, read as the program writes
  unread,      // a pipe filled up before the start, read only from resumeReading() on
  readerGone,  // a pipe whose reading end is closed right after the start
  closed,      // nowhere: the program starts without standard output
};

// The platform's handles of a started program: the process, and our ends of the pipes
// to its standard input and from its standard output.
struct ChildHandles {
  std::intptr_t process = 0;  // the process id on POSIX, the process handle on Windows
  std::intptr_t input = -1;
  std::intptr_t output = -1;     // -1 unless the output is read, now or later
  std::size_t outputFiller = 0;  // bytes put in an unread pipe before the program's own
};

std::optional<ChildHandles> startChild(const std::string& program, Output output);
bool writeToChild(const ChildHandles& child, std::string_view bytes);
// Blocks until some output arrives; 0 once the program's output has ended.
std::size_t readFromChild(const ChildHandles& child, char* buffer, std::size_t size);
void closeChildInput(ChildHandles& child);
// The exit status once the program has ended, or nothing if it runs past `timeout`.
std::optional<int> waitForChildExit(const ChildHandles& child, std::chrono::milliseconds timeout);
void killChild(const ChildHandles& child);
void releaseChild(ChildHandles& child);

// How a program is ended when the test is done with it.
enum class Ending {
  closeInput,  // it ends by itself once its input closes; killed if it has not soon after
  kill,        // killed at once
};

// A program driven line by line through its standard input and output. On destruction
// it is ended as asked, and killed by its id if it is still running, whatever the
// outcome of the test.
class PipedProcess {
 public:
  explicit PipedProcess(const std::string& program, Ending ending = Ending::closeInput, Output output = Output::read);
  ~PipedProcess();
  PipedProcess(const PipedProcess&) = delete;
  PipedProcess& operator=(const PipedProcess&) = delete;

  bool started() const { return started_; }
  // The process id on POSIX, the process handle on Windows.
  std::intptr_t nativeProcess() const { return child_.process; }
  bool sendLine(std::string_view line);
  // The next line of output without its line feed, or nothing if none comes in time
  // or the output has ended.
  std::optional<std::string> nextLine(std::chrono::milliseconds timeout);
  // The exit status once the program has ended by itself, or nothing on timeout.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  // Sends a command and waits (generously) for its one-line answer.
  std::string command(std::string_view line);
  // Starts reading an unread output, after the bytes that filled it.
  void resumeReading();

 private:
  void readLines();

  ChildHandles child_;
  Ending ending_;
  bool started_ = false;
  std::optional<int> exitStatus_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::string> lines_;
  bool outputEnded_ = false;
  std::thread reader_;
};

}  // namespace brantholm::test
