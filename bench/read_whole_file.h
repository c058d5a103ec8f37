#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <string>

namespace brantholm::bench {

// A file's bytes, for the floors that send what the service sends; nothing if it cannot
// be read whole.
[[nodiscard]] inline std::optional<std::string> readWholeFile(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  std::array<char, 4096> chunk;
  ssize_t size = 0;
  while ((size = read(fd, chunk.data(), chunk.size())) > 0)
    content.append(chunk.data(), static_cast<std::size_t>(size));
  close(fd);
  if (size < 0) return std::nullopt;
  return content;
}

}  // namespace brantholm::bench
