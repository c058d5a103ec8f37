#include "service/events/event_json.h"

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdio>

#include "text/json_string.h"

namespace brantholm {
namespace {

void appendValue(std::string& out, std::integral auto value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void appendValue(std::string& out, bool value) { out += value ? "true" : "false"; }

// The shortest text that reads back as the same float; null for what JSON cannot say.
void appendValue(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char digits[32];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void appendValue(std::string& out, std::string_view text) { appendJsonString(out, text); }

// Writes the members of one JSON object, a comma between each two.
class JsonMembers {
 public:
  explicit JsonMembers(std::string& out) : out_(out) {}

  template <typename Value>
  void add(std::string_view key, const Value& value) {
    if (!empty_) out_ += ',';
    empty_ = false;
    out_ += '"';
    out_ += key;
    out_ += "\":";
    appendValue(out_, value);
  }

 private:
  std::string& out_;
  bool empty_ = true;
};

void addRoute(JsonMembers& members, const TransportRoute& route) {
  members.add("from", route.from);
  members.add("to", route.to);
  members.add("fromId", route.fromId);
  members.add("toId", route.toId);
}

void addDelivery(JsonMembers& members, const DeliveryDetails& delivery) {
  members.add("earnedXp", delivery.earnedXp);
  members.add("cargoDamage", delivery.cargoDamage);
  members.add("distanceKm", delivery.distanceKm);
  members.add("deliveryMinutes", delivery.deliveryMinutes);
  members.add("autoParked", delivery.autoParked);
  members.add("autoLoaded", delivery.autoLoaded);
}

void appendCurrency(std::string& out, Game game) {
  const std::string_view code = currencyOf(game);
  if (code.empty()) {
    out += "null";
    return;
  }
  ((out += '"') += code) += '"';
}

// The body's size when no offence needs escaping: one allocation for the usual case.
std::size_t plainBodySize(std::span<const GameplayEvent> fines) {
  constexpr std::size_t kObjectFraming = sizeof(R"({"offence":"","amount":-9223372036854775808},)") - 1;
  std::size_t size = sizeof("[]\n") - 1;
  for (const GameplayEvent& fine : fines) size += kObjectFraming + fine.offence.size();
  return size;
}

}  // namespace

void appendEventFields(std::string& out, const GameplayEvent& event) {
  const EventKind& kind = kindOf(event.type);
  JsonMembers members(out);
  // A fine's offence comes before its amount, as "/fines" has always said them.
  if (kind.fields == EventFields::offence) members.add("offence", event.offence);
  members.add(kind.amountName, event.amount);
  switch (kind.fields) {
    case EventFields::amountAlone:
    case EventFields::offence: return;
    case EventFields::ferryRoute:
    case EventFields::trainRoute: return addRoute(members, event.route);
    case EventFields::delivery: return addDelivery(members, event.delivery);
  }
}

void appendGameplayJson(std::string& out, std::string_view id, const GameplayEvent& event,
                        std::chrono::system_clock::time_point at) {
  out += R"({"type":")";
  out += nameOf(event.type);
  out += R"(","id":")";
  out += id;
  out += R"(",)";
  appendEventFields(out, event);
  out += R"(,"currency":)";
  appendCurrency(out, event.game);
  out += R"(,"at":")";
  appendTimestamp(out, at);
  out += R"("})";
}

void appendHealthJson(std::string& out, const Health& health) {
  out += R"({"type":"health","connected":)";
  out += health.connected() ? "true" : "false";
  out += R"(,"game":)";
  out += health.game == Game::ets2 ? R"("ets2")" : health.game == Game::ats ? R"("ats")" : "null";
  out += R"(,"state":")";
  out += nameOf(health.state);
  out += R"(","problem":)";
  if (!health.problem) {
    out += "null}";
    return;
  }
  out += R"({"reason":")";
  out += nameOf(health.problem->reason);
  out += R"(","system":)";
  appendJsonString(out, health.problem->systemText);
  if (health.problem->reason == ProblemReason::tooSmall) {
    out += R"(,"size":)";
    appendValue(out, health.problem->size);
    out += R"(,"sizeAtMost":)";
    appendValue(out, health.problem->sizeAtMost);
    out += R"(,"needed":)";
    appendValue(out, health.problem->needed);
  }
  out += "}}";
}

void appendGapJson(std::string& out, std::uint64_t missed) {
  out += R"({"type":"gap","missed":)";
  appendValue(out, missed);
  out += '}';
}

void appendTimestamp(std::string& out, std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto millis = floor<milliseconds>(at);
  const auto day = floor<days>(millis);
  const year_month_day date{day};
  const hh_mm_ss time{millis - day};
  char text[48];
  const int size =
      std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                    static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                    static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                    static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  out.append(text, static_cast<std::size_t>(size));
}

std::string renderFinesJson(std::span<const GameplayEvent> fines) {
  std::string body;
  body.reserve(plainBodySize(fines));
  body += '[';
  for (std::size_t i = 0; i < fines.size(); ++i) {
    if (i > 0) body += ',';
    body += '{';
    appendEventFields(body, fines[i]);
    body += '}';
  }
  body += "]\n";
  return body;
}

}  // namespace brantholm
