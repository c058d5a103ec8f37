#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "capture/gameplay_event.h"

namespace brantholm::testutil {

// A fine as a block that does not say its game gives it.
inline GameplayEvent fineEvent(std::string offence, std::int64_t amount) {
  GameplayEvent fine;
  fine.type = EventType::fine;
  fine.amount = amount;
  fine.offence = std::move(offence);
  return fine;
}

}  // namespace brantholm::testutil
