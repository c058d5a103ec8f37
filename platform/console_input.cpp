#include <iostream>

#include "platform/console_input.h"

namespace brantholm {

std::optional<std::string> readStreamLine() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

}  // namespace brantholm
