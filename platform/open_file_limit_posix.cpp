#include <dirent.h>
#include <sys/resource.h>

#include "platform/open_file_limit.h"

namespace brantholm {

std::optional<std::uint64_t> raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;  // on failure the old limit stays
  }
  if (limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

// Counted in /proc/self/fd; where it cannot be read, as if none were open.
std::optional<std::uint64_t> freeDescriptors(std::optional<std::uint64_t> limit) {
  if (!limit) return std::nullopt;
  DIR* const directory = ::opendir("/proc/self/fd");
  if (!directory) return limit;
  std::uint64_t open = 0;
  while (const dirent* entry = ::readdir(directory)) {
    if (entry->d_name[0] != '.') ++open;
  }
  ::closedir(directory);
  if (open > 0) --open;  // the directory's own
  return *limit > open ? *limit - open : 0;
}

}  // namespace brantholm
