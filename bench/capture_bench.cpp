#include <benchmark/benchmark.h>

#include "capture/telemetry_block.h"
#include "tests/private_block.h"

namespace brantholm {
namespace {

// The steady state of a watched block: live, a fine signalled long ago and already seen.
void BM_PollWithoutNewFine(benchmark::State& state) {
  const test::PrivateBlock privateBlock;
  privateBlock.bytes()[block::kTelemetryActive] = 1;
  privateBlock.bytes()[block::kFineFlag] = 1;
  EventDetector detector;
  EventLog log;
  benchmark::DoNotOptimize(poll(privateBlock.view(), detector, log));
  for (auto _ : state) {
    benchmark::DoNotOptimize(poll(privateBlock.view(), detector, log));
    benchmark::DoNotOptimize(detector);
  }
}
BENCHMARK(BM_PollWithoutNewFine);

}  // namespace
}  // namespace brantholm
