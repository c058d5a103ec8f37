#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

namespace brantholm::test {

// A headless Chromium showing one page, with a new empty profile and its DevTools on a
// port of its own choosing. On destruction its process group, which the browser leads,
// is killed by the browser's id and the profile removed.
class ChromiumProcess {
 public:
  ChromiumProcess(const std::string& program, const std::string& url);
  ~ChromiumProcess();
  ChromiumProcess(const ChromiumProcess&) = delete;
  ChromiumProcess& operator=(const ChromiumProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The DevTools port once the browser has written it, or nothing if it does not in time.
  std::optional<unsigned short> devToolsPort(std::chrono::milliseconds patience) const;
  // What the browser printed, for a failure message.
  std::string log() const;

 private:
  std::filesystem::path root_;
  pid_t pid_ = -1;
};

}  // namespace brantholm::test
