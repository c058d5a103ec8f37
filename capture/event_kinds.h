#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brantholm {

// The gameplay events the publisher signals, each by a flag of its own. Each has its row
// in kEventKinds below, in this order.
enum class EventType : std::uint8_t { fine, toll, ferry, train, delivery, cancellation };

// Which of the block's fields an event carries besides its amount: what its reader reads,
// what its JSON says and what the simulator asks for.
enum class EventFields : std::uint8_t {
  amountAlone,
  offence,     // a fine's text
  ferryRoute,  // where a ferry went
  trainRoute,  // where a train went
  delivery,    // a delivered job's details
};

// What the status page heads a kind's total with, in each language it speaks.
struct TotalsHeading {
  std::string_view spanish;
  std::string_view english;
};

struct EventKind {
  EventType type;
  // Its SSE event name, its JSON `type`, its name in a subscriber's `events` list.
  std::string_view name;
  // Where its flag and its amount sit among the block's adjacent flags and amounts.
  std::size_t blockSlot;
  EventFields fields;
  // The JSON key of its amount, and the simulator's word for it, in capitals.
  std::string_view amountName;
  // What a person types to signal one in the simulator.
  std::string_view simulatorCommand;
  TotalsHeading totalsHeading;
};

inline constexpr std::array kEventKinds = {
    EventKind{.type = EventType::fine,
              .name = "fine",
              .blockSlot = 2,
              .fields = EventFields::offence,
              .amountName = "amount",
              .simulatorCommand = "fine",
              .totalsHeading = {.spanish = "Multas", .english = "Fines"}},
    EventKind{.type = EventType::toll,
              .name = "toll",
              .blockSlot = 3,
              .fields = EventFields::amountAlone,
              .amountName = "amount",
              .simulatorCommand = "toll",
              .totalsHeading = {.spanish = "Peajes", .english = "Tolls"}},
    EventKind{.type = EventType::ferry,
              .name = "ferry",
              .blockSlot = 4,
              .fields = EventFields::ferryRoute,
              .amountName = "amount",
              .simulatorCommand = "ferry",
              .totalsHeading = {.spanish = "Ferris", .english = "Ferries"}},
    EventKind{.type = EventType::train,
              .name = "train",
              .blockSlot = 5,
              .fields = EventFields::trainRoute,
              .amountName = "amount",
              .simulatorCommand = "train",
              .totalsHeading = {.spanish = "Trenes", .english = "Trains"}},
    EventKind{.type = EventType::delivery,
              .name = "delivery",
              .blockSlot = 1,
              .fields = EventFields::delivery,
              .amountName = "revenue",
              .simulatorCommand = "delivery",
              .totalsHeading = {.spanish = "Ingresos por entregas", .english = "Delivery income"}},
    EventKind{.type = EventType::cancellation,
              .name = "cancellation",
              .blockSlot = 0,
              .fields = EventFields::amountAlone,
              .amountName = "penalty",
              .simulatorCommand = "cancel",
              .totalsHeading = {.spanish = "Penalizaciones por cancelación", .english = "Cancellation penalties"}},
};

inline constexpr std::size_t kEventTypes = kEventKinds.size();

[[nodiscard]] constexpr const EventKind& kindOf(EventType type) { return kEventKinds[static_cast<std::size_t>(type)]; }
[[nodiscard]] constexpr std::string_view nameOf(EventType type) { return kindOf(type).name; }

namespace event_kinds_check {

// Names go into JSON, SSE event names and comma lists as they are: lower-case letters only.
consteval bool isPlainWord(std::string_view word) {
  if (word.empty()) return false;
  for (const char c : word) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

consteval bool inTypeOrder() {
  for (std::size_t i = 0; i < kEventKinds.size(); ++i) {
    if (static_cast<std::size_t>(kEventKinds[i].type) != i) return false;
  }
  return true;
}

consteval bool plainAndDistinct(std::string_view EventKind::*word) {
  for (std::size_t i = 0; i < kEventKinds.size(); ++i) {
    if (!isPlainWord(kEventKinds[i].*word)) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (kEventKinds[i].*word == kEventKinds[j].*word) return false;
    }
  }
  return true;
}

// The block holds as many adjacent flags and amounts as there are kinds: each slot once.
consteval bool slotsFillTheBlock() {
  std::array<bool, kEventKinds.size()> taken{};
  for (const EventKind& kind : kEventKinds) {
    if (kind.blockSlot >= taken.size() || taken[kind.blockSlot]) return false;
    taken[kind.blockSlot] = true;
  }
  return true;
}

consteval bool amountsNamed() {
  for (const EventKind& kind : kEventKinds) {
    if (!isPlainWord(kind.amountName)) return false;
  }
  return true;
}

consteval bool headingsGiven() {
  for (const EventKind& kind : kEventKinds) {
    if (kind.totalsHeading.spanish.empty() || kind.totalsHeading.english.empty()) return false;
  }
  return true;
}

static_assert(inTypeOrder(), "kEventKinds holds one row per EventType, in the enum's order");
static_assert(plainAndDistinct(&EventKind::name), "each kind needs a name of its own, of lower-case letters");
static_assert(plainAndDistinct(&EventKind::simulatorCommand), "each kind needs a simulator command of its own");
static_assert(slotsFillTheBlock(), "each kind needs a block slot of its own, below the number of kinds");
static_assert(amountsNamed(), "each kind needs its amount's name, of lower-case letters");
static_assert(headingsGiven(), "each kind needs its total's heading in Spanish and in English");
// A subscriber's list takes `all` besides the names.
static_assert(std::ranges::find(kEventKinds, std::string_view("all"), &EventKind::name) == kEventKinds.end());

}  // namespace event_kinds_check

}  // namespace brantholm
