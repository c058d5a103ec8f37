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

// A text in each language the pages speak; a language is one member here and its code in
// kPageLanguages.
struct Wording {
  std::string_view es;
  std::string_view en;
  std::string_view de;
  std::string_view fr;
  std::string_view pl;
  std::string_view ptBR;
};

struct PageLanguage {
  std::string_view code;  // as in `lang=` (any case) and the page's `lang` attribute
  std::string_view Wording::*text;
};

inline constexpr std::array kPageLanguages = {
    PageLanguage{"es", &Wording::es}, PageLanguage{"en", &Wording::en}, PageLanguage{"de", &Wording::de},
    PageLanguage{"fr", &Wording::fr}, PageLanguage{"pl", &Wording::pl}, PageLanguage{"pt-BR", &Wording::ptBR},
};

// Whether a kind's amount is money the player earns or pays.
enum class MoneyFlow : std::uint8_t { income, cost };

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
  // How the pages show it: a card's label, the heading of its total, whether it is money
  // earned or paid, and whether its total tells how many besides how much.
  Wording label;
  Wording totalsHeading;
  MoneyFlow flow;
  bool countShown;
};

inline constexpr std::array kEventKinds = {
    EventKind{
        .type = EventType::fine,
        .name = "fine",
        .blockSlot = 2,
        .fields = EventFields::offence,
        .amountName = "amount",
        .simulatorCommand = "fine",
        .label = {.es = "Multa", .en = "Fine", .de = "Bußgeld", .fr = "Amende", .pl = "Mandat", .ptBR = "Multa"},
        .totalsHeading =
            {.es = "Multas", .en = "Fines", .de = "Bußgelder", .fr = "Amendes", .pl = "Mandaty", .ptBR = "Multas"},
        .flow = MoneyFlow::cost,
        .countShown = true},
    EventKind{
        .type = EventType::toll,
        .name = "toll",
        .blockSlot = 3,
        .fields = EventFields::amountAlone,
        .amountName = "amount",
        .simulatorCommand = "toll",
        .label = {.es = "Peaje", .en = "Toll", .de = "Maut", .fr = "Péage", .pl = "Opłata drogowa", .ptBR = "Pedágio"},
        .totalsHeading = {.es = "Peajes",
                          .en = "Tolls",
                          .de = "Mautgebühren",
                          .fr = "Péages",
                          .pl = "Opłaty drogowe",
                          .ptBR = "Pedágios"},
        .flow = MoneyFlow::cost,
        .countShown = false},
    EventKind{.type = EventType::ferry,
              .name = "ferry",
              .blockSlot = 4,
              .fields = EventFields::ferryRoute,
              .amountName = "amount",
              .simulatorCommand = "ferry",
              .label = {.es = "Ferry", .en = "Ferry", .de = "Fähre", .fr = "Ferry", .pl = "Prom", .ptBR = "Balsa"},
              .totalsHeading =
                  {.es = "Ferris", .en = "Ferries", .de = "Fähren", .fr = "Ferrys", .pl = "Promy", .ptBR = "Balsas"},
              .flow = MoneyFlow::cost,
              .countShown = false},
    EventKind{.type = EventType::train,
              .name = "train",
              .blockSlot = 5,
              .fields = EventFields::trainRoute,
              .amountName = "amount",
              .simulatorCommand = "train",
              .label = {.es = "Tren", .en = "Train", .de = "Zug", .fr = "Train", .pl = "Pociąg", .ptBR = "Trem"},
              .totalsHeading =
                  {.es = "Trenes", .en = "Trains", .de = "Züge", .fr = "Trains", .pl = "Pociągi", .ptBR = "Trens"},
              .flow = MoneyFlow::cost,
              .countShown = false},
    EventKind{.type = EventType::delivery,
              .name = "delivery",
              .blockSlot = 1,
              .fields = EventFields::delivery,
              .amountName = "revenue",
              .simulatorCommand = "delivery",
              .label = {.es = "Entrega",
                        .en = "Delivery",
                        .de = "Lieferung",
                        .fr = "Livraison",
                        .pl = "Dostawa",
                        .ptBR = "Entrega"},
              .totalsHeading = {.es = "Ingresos por entregas",
                                .en = "Delivery income",
                                .de = "Einnahmen aus Lieferungen",
                                .fr = "Revenus des livraisons",
                                .pl = "Przychody z dostaw",
                                .ptBR = "Receita de entregas"},
              .flow = MoneyFlow::income,
              .countShown = true},
    EventKind{.type = EventType::cancellation,
              .name = "cancellation",
              .blockSlot = 0,
              .fields = EventFields::amountAlone,
              .amountName = "penalty",
              .simulatorCommand = "cancel",
              .label = {.es = "Trabajo cancelado",
                        .en = "Job cancelled",
                        .de = "Auftrag storniert",
                        .fr = "Mission annulée",
                        .pl = "Zlecenie anulowane",
                        .ptBR = "Frete cancelado"},
              .totalsHeading = {.es = "Penalizaciones por cancelación",
                                .en = "Cancellation penalties",
                                .de = "Stornogebühren",
                                .fr = "Pénalités d'annulation",
                                .pl = "Kary za anulowanie",
                                .ptBR = "Multas por cancelamento"},
              .flow = MoneyFlow::cost,
              .countShown = false},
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

consteval bool inEveryLanguage(Wording EventKind::*wording) {
  for (const EventKind& kind : kEventKinds) {
    for (const PageLanguage& language : kPageLanguages) {
      if ((kind.*wording).*language.text == "") return false;
    }
  }
  return true;
}

static_assert(inTypeOrder(), "kEventKinds holds one row per EventType, in the enum's order");
static_assert(plainAndDistinct(&EventKind::name), "each kind needs a name of its own, of lower-case letters");
static_assert(plainAndDistinct(&EventKind::simulatorCommand), "each kind needs a simulator command of its own");
static_assert(slotsFillTheBlock(), "each kind needs a block slot of its own, below the number of kinds");
static_assert(amountsNamed(), "each kind needs its amount's name, of lower-case letters");
static_assert(inEveryLanguage(&EventKind::label), "each kind needs its card's label in every language");
static_assert(inEveryLanguage(&EventKind::totalsHeading), "each kind needs its total's heading in every language");
// A subscriber's list takes `all` besides the names.
static_assert(std::ranges::find(kEventKinds, std::string_view("all"), &EventKind::name) == kEventKinds.end());

}  // namespace event_kinds_check

}  // namespace brantholm
