#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "tests/piped_process.h"

extern char** environ;

namespace brantholm::test {

namespace {

// Fills the pipe that `fds` makes, shrunk to one page, so that the next write blocks.
std::size_t fillPipe(const int fds[2]) {
  const int size = ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  if (size <= 0) return 0;
  const std::string filler(static_cast<std::size_t>(size), 'x');
  const ssize_t written = ::write(fds[1], filler.data(), filler.size());
  return written > 0 ? static_cast<std::size_t>(written) : 0;
}

}  // namespace

std::optional<ChildHandles> startChild(const std::string& program, Output output) {
  // A child that dies while we write to it must fail the write, not end the test run.
  ::signal(SIGPIPE, SIG_IGN);
  int toChild[2];
  int fromChild[2] = {-1, -1};
  if (::pipe2(toChild, O_CLOEXEC) != 0) return std::nullopt;
  if (output != Output::closed && ::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    return std::nullopt;
  }
  const std::size_t filler = output == Output::unread ? fillPipe(fromChild) : 0;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  if (output == Output::closed) {
    ::posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
  } else {
    ::posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  }
  // The child starts with the broken-pipe signal's default action, as from a shell, not
  // with the test's choice to ignore it.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  const int spawnError = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  if (fromChild[1] >= 0) ::close(fromChild[1]);
  if (output == Output::readerGone) {
    ::close(fromChild[0]);
    fromChild[0] = -1;
  }
  if (spawnError != 0) {
    ::close(toChild[1]);
    if (fromChild[0] >= 0) ::close(fromChild[0]);
    return std::nullopt;
  }
  return ChildHandles{.process = pid, .input = toChild[1], .output = fromChild[0], .outputFiller = filler};
}

bool writeToChild(const ChildHandles& child, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(static_cast<int>(child.input), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::size_t readFromChild(const ChildHandles& child, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = ::read(static_cast<int>(child.output), buffer, size);
    if (count < 0 && errno == EINTR) continue;
    return count > 0 ? static_cast<std::size_t>(count) : 0;
  }
}

void closeChildInput(ChildHandles& child) {
  ::close(static_cast<int>(child.input));
  child.input = -1;
}

std::optional<int> waitForChildExit(const ChildHandles& child, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    int status = 0;
    if (::waitpid(static_cast<pid_t>(child.process), &status, WNOHANG) != 0) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

void killChild(const ChildHandles& child) {
  ::kill(static_cast<pid_t>(child.process), SIGKILL);
  ::waitpid(static_cast<pid_t>(child.process), nullptr, 0);
}

void releaseChild(ChildHandles& child) {
  if (child.output >= 0) ::close(static_cast<int>(child.output));
  child = {};
}

}  // namespace brantholm::test
