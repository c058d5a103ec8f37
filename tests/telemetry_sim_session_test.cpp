// The simulator typed into at a terminal: a pseudo-terminal stands in for the player's,
// and the test types each command once the prompt shows, as a person does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/block_cleanup.h"

extern char** environ;

namespace brantholm {
namespace {

using namespace std::chrono_literals;

// The simulator on the terminal side of a pseudo-terminal, and all it has shown so far,
// the terminal's echo of what was typed included.
class TerminalSession {
 public:
  TerminalSession() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const int terminal = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) return;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, terminal, STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, terminal, STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(BRANTHOLM_TELEMETRY_SIM), nullptr};
    if (::posix_spawn(&pid_, BRANTHOLM_TELEMETRY_SIM, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(terminal);
  }

  ~TerminalSession() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  bool started() const { return pid_ > 0; }

  // Reads what the terminal shows until, past what an earlier call saw, it ends with
  // `text`; gives up after `patience`.
  bool showsNext(std::string_view text, std::chrono::milliseconds patience = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (screen_.size() < seen_ + text.size() || !screen_.ends_with(text)) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{master_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[512];
      const ssize_t count = ::read(master_, buffer, sizeof buffer);
      if (count <= 0) return false;  // the simulator has ended and closed the terminal
      screen_.append(buffer, static_cast<std::size_t>(count));
    }
    seen_ = screen_.size();
    return true;
  }

  // Types a line as a person would, ending it with the Enter key.
  void type(std::string_view line) {
    std::string keys(line);
    keys += '\r';
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  std::optional<int> exitStatus() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    ended_ = true;
    return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
  }

  const std::string& screen() const { return screen_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  std::string screen_;
  std::size_t seen_ = 0;
};

TEST(SimulatorTerminalTest, ATypedSessionReadsLikeATerminalSession) {
  test::removeLeftoverBlock();
  TerminalSession session;
  ASSERT_TRUE(session.started()) << BRANTHOLM_TELEMETRY_SIM;
  for (const std::string_view command :
       {"hold 0", "create", "fine 5 Conducción temeraria en zona de obras", "nonsense"}) {
    ASSERT_TRUE(session.showsNext("sim> ")) << session.screen();
    session.type(command);
  }
  ASSERT_TRUE(session.showsNext("sim> ")) << session.screen();
  session.type("exit");
  ASSERT_TRUE(session.showsNext("ok\r\n")) << session.screen();
  EXPECT_EQ(session.exitStatus(), 0);
  EXPECT_EQ(session.screen(),
            "telemetry_sim: one command per line; `help` lists them\r\n"
            "sim> hold 0\r\n"
            "ok\r\n"
            "sim> create\r\n"
            "ok\r\n"
            "sim> fine 5 Conducción temeraria en zona de obras\r\n"
            "error: the offence takes 38 bytes in UTF-8, but the game's field holds 32 "
            "(accented letters take two bytes each)\r\n"
            "sim> nonsense\r\n"
            "error: unknown command: nonsense (help lists the commands)\r\n"
            "sim> exit\r\n"
            "ok\r\n");
}

}  // namespace
}  // namespace brantholm
