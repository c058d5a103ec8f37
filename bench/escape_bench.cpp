// The cost of writing an offence in its two escaped forms: once on the console line and
// once in the "/fines" body, for each fine.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "text/console_quote.h"
#include "service/events/event_json.h"
#include "text/json_string.h"
#include "text/unicode_printable.h"
#include "tests/fine_events.h"

namespace brantholm {
namespace {

// Offences of the field's full 32 bytes unless the text is shorter.
const std::string kAscii = "Exceso de velocidad en autopista";
const std::string kSpanish = "Señal de stop — sin detenerse ¡";
const std::string kCjk = "速度超过限制的罚款通知";
const std::string kControls(32, '\x01');
const std::string kInvalid(32, '\xFF');
const std::string kNotPrintable =
    "\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0"
    "\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0";

template <void (*append)(std::string&, std::string_view)>
void escapeOffence(benchmark::State& state, const std::string& offence) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    append(out, offence);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * offence.size()));
}

void consoleQuote(benchmark::State& state, const std::string& offence) {
  escapeOffence<appendConsoleQuoted>(state, offence);
}
BENCHMARK_CAPTURE(consoleQuote, ascii, kAscii);
BENCHMARK_CAPTURE(consoleQuote, spanish, kSpanish);
BENCHMARK_CAPTURE(consoleQuote, cjk, kCjk);
BENCHMARK_CAPTURE(consoleQuote, controls, kControls);
BENCHMARK_CAPTURE(consoleQuote, invalid, kInvalid);
BENCHMARK_CAPTURE(consoleQuote, notPrintable, kNotPrintable);

void jsonString(benchmark::State& state, const std::string& offence) {
  escapeOffence<appendJsonString>(state, offence);
}
BENCHMARK_CAPTURE(jsonString, ascii, kAscii);
BENCHMARK_CAPTURE(jsonString, spanish, kSpanish);
BENCHMARK_CAPTURE(jsonString, cjk, kCjk);
BENCHMARK_CAPTURE(jsonString, controls, kControls);
BENCHMARK_CAPTURE(jsonString, invalid, kInvalid);
BENCHMARK_CAPTURE(jsonString, notPrintable, kNotPrintable);

// A body of many pending fines, as after a client has been away for a while.
void renderFines(benchmark::State& state) {
  const std::vector<GameplayEvent> fines(static_cast<std::size_t>(state.range(0)),
                                         testutil::fineEvent(kSpanish, -1500));
  for (auto _ : state) benchmark::DoNotOptimize(renderFinesJson(fines));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(renderFines)->Arg(1)->Arg(10)->Arg(1000);

// The table lookup alone, over every code point above ASCII.
void isPrintableSweep(benchmark::State& state) {
  for (auto _ : state) {
    unsigned printable = 0;
    for (char32_t rune = 0x80; rune <= 0x10FFFF; ++rune) printable += isPrintable(rune);
    benchmark::DoNotOptimize(printable);
  }
  state.SetItemsProcessed(state.iterations() * (0x110000 - 0x80));
}
BENCHMARK(isPrintableSweep)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brantholm
