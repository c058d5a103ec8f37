#include "capture/run_totals.h"

namespace brantholm {

void RunTotals::count(const GameplayEvent& event, std::uint64_t number, std::chrono::system_clock::time_point at) {
  KindTotal& total = byGameAndKind[static_cast<std::size_t>(event.game)][static_cast<std::size_t>(event.type)];
  ++total.count;
  total.sum += event.amount;
  lastNumber = number;
  lastAt = at;
  if (event.type != EventType::fine) return;
  if (latestFines.size() == kLatestKept) latestFines.pop_back();
  latestFines.insert(latestFines.begin(), event);
}

std::uint64_t RunTotals::fineCount() const {
  std::uint64_t fines = 0;
  for (const auto& kinds : byGameAndKind) fines += kinds[static_cast<std::size_t>(EventType::fine)].count;
  return fines;
}

}  // namespace brantholm
