#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/console.h"

namespace brantholm {

void writeConsoleLine(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  // One write per line: a pipe takes writes up to PIPE_BUF bytes whole, so lines from
  // two threads cannot interleave; stdio buffering would hold lines back from a pipe.
  std::string_view rest = whole;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere to report a broken standard output
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace brantholm
