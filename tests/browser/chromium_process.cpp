/*
 * Runs a headless Chromium whose profile and log live in one temporary folder, and ends both with
 * the object. The constructor makes the folder and spawns the browser without waiting for it to be
 * ready. Callers then poll devToolsPort, because port 0 lets Chromium choose a free port, which it
 * writes into its profile.
 */
#include "tests/browser/chromium_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace brantholm::test {
namespace {

std::filesystem::path makeTemporaryFolder() {
  // mkdtemp replaces the X's in place, so the string must be writable and afterwards holds the
  // real name.
  std::string pattern = (std::filesystem::temp_directory_path() / "brantholm-browser-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace

ChromiumProcess::ChromiumProcess(const std::string& program, const std::string& url) : root_(makeTemporaryFolder()) {
  if (root_.empty()) return;
  const std::filesystem::path profile = root_ / "profile";
  const std::string log = (root_ / "chromium.log").string();
  std::vector<std::string> arguments = {
      program,
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--user-data-dir=" + profile.string(),
      "--remote-debugging-port=0",
      url,
  };
  // These pointers lead into the strings of arguments, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // The actions run in order: stdout must already be the log when stderr is duplicated from it.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // A group of its own, so that its helper processes end with it.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ) == 0) pid_ = pid;
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
}

// Group 0 at spawn made the child's pid its group id, so the negative pid reaches the whole group.
// Reaping the browser comes before its folder is removed.
ChromiumProcess::~ChromiumProcess() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

// Even zero patience gets one attempt; the last sleep may overrun the deadline.
std::optional<unsigned short> ChromiumProcess::devToolsPort(std::chrono::milliseconds patience) const {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  do {
    // The first line is the port; the second, written after it, tells the file is whole.
    std::ifstream file(root_ / "profile" / "DevToolsActivePort");
    std::string port;
    std::string path;
    if (std::getline(file, port) && std::getline(file, path) && !path.empty()) {
      // Text that is no number gives 0 and is retried, as is 65536; 65535 passes.
      const int value = std::atoi(port.c_str());
      if (value > 0 && value < 65536) return static_cast<unsigned short>(value);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

std::string ChromiumProcess::log() const {
  std::ifstream file(root_ / "chromium.log");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace brantholm::test
