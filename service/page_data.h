#pragma once

#include <string>

#include "capture/run_totals.h"

namespace brantholm {

// The kinds as the pages show them, from the table of kinds: each kind's name, its
// amount's key, its flow of money, whether its count shows, which field titles its card,
// and its label and total's heading in every language the pages speak.
[[nodiscard]] std::string renderKindsJson();

// This run's totals for the pages: the number and time of the last event counted, each
// total by currency and kind, and the latest fines, newest first. Counts and amounts are
// strings of digits, exact past 2^53.
[[nodiscard]] std::string renderTotalsJson(const RunTotals& totals);

}  // namespace brantholm
