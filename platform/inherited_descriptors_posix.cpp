#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/inherited_descriptors.h"

namespace brantholm {
namespace {

constexpr unsigned kFirstInherited = STDERR_FILENO + 1;

// Where close_range is missing (a kernel older than 5.9, or a sandbox that forbids it),
// the descriptors are listed first: closing while reading the directory would skip some.
void closeListedDescriptors() {
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return;
  std::vector<int> inherited;
  while (const dirent* entry = ::readdir(listing)) {
    const int fd = std::atoi(entry->d_name);
    if (fd >= static_cast<int>(kFirstInherited) && fd != ::dirfd(listing)) inherited.push_back(fd);
  }
  ::closedir(listing);
  for (const int fd : inherited) ::close(fd);
}

}  // namespace

void closeInheritedDescriptors() {
  if (::close_range(kFirstInherited, ~0U, 0) != 0) closeListedDescriptors();
}

}  // namespace brantholm
