#include <benchmark/benchmark.h>

#include <vector>

#include "capture/telemetry_block.h"

namespace brantholm {
namespace {

// The steady state of a watched block: live, a fine signalled long ago and already seen.
void BM_PollWithoutNewFine(benchmark::State& state) {
  std::vector<std::uint8_t> bytes(block::kSize);
  bytes[block::kTelemetryActive] = 1;
  FineDetector detector{.blockActive = true, .flipMode = false, .fineLatch = true};
  FineLog log;
  bytes[block::kFineFlag] = 1;
  for (auto _ : state) {
    poll(bytes.data(), detector, log);
    benchmark::DoNotOptimize(detector);
  }
}
BENCHMARK(BM_PollWithoutNewFine);

}  // namespace
}  // namespace brantholm
