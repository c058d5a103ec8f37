#pragma once

#include <cstdio>
#include <cstdlib>

namespace brantholm::fuzz {

// Stops the run on a broken property: the fuzzer keeps the input that did it.
inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\n", property);
  std::abort();
}

}  // namespace brantholm::fuzz
