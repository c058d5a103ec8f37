#include "service/events/event_bytes.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "service/events/event_types.h"
#include "service/websocket/websocket_frames.h"
#include "text/json_string.h"

namespace brantholm {
namespace {

void appendSseEvent(std::string& out, std::string_view name, std::string_view id, std::string_view json) {
  out += "event: ";
  out += name;
  if (!id.empty()) {
    out += "\nid: ";
    out += id;
  }
  out += "\ndata: ";
  out += json;
  out += "\n\n";
}

std::size_t sseEventSize(std::string_view name, std::string_view id, std::string_view json) {
  constexpr std::size_t kFraming = sizeof("event: \ndata: \n\n") - 1;
  constexpr std::size_t kIdFraming = sizeof("\nid: ") - 1;
  return kFraming + name.size() + (id.empty() ? 0 : kIdFraming + id.size()) + json.size();
}

// The event as one HTTP chunk.
void appendSseChunk(std::string& out, std::string_view name, std::string_view id, std::string_view json) {
  char digits[16];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, sseEventSize(name, id, json), 16).ptr);
  out += "\r\n";
  appendSseEvent(out, name, id, json);
  out += "\r\n";
}

template <typename Integer>
void appendNumber(std::string& out, Integer value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// The shortest text that reads back as the same float; null for what JSON cannot say.
void appendNumber(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char digits[32];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void appendField(std::string& out, std::string_view key, std::int64_t value) {
  out += ",\"";
  out += key;
  out += "\":";
  appendNumber(out, value);
}

void appendField(std::string& out, std::string_view key, float value) {
  out += ",\"";
  out += key;
  out += "\":";
  appendNumber(out, value);
}

void appendField(std::string& out, std::string_view key, bool value) {
  out += ",\"";
  out += key;
  out += value ? "\":true" : "\":false";
}

void appendField(std::string& out, std::string_view key, std::string_view text) {
  out += ",\"";
  out += key;
  out += "\":";
  appendJsonString(out, text);
}

void appendOwnFields(std::string& out, const GameplayEvent& event) {
  switch (event.type) {
    case EventType::fine: appendField(out, "offence", event.offence); return appendField(out, "amount", event.amount);
    case EventType::toll: return appendField(out, "amount", event.amount);
    case EventType::ferry:
    case EventType::train:
      appendField(out, "amount", event.amount);
      appendField(out, "from", event.route.from);
      appendField(out, "to", event.route.to);
      appendField(out, "fromId", event.route.fromId);
      return appendField(out, "toId", event.route.toId);
    case EventType::delivery:
      appendField(out, "revenue", event.amount);
      appendField(out, "earnedXp", std::int64_t{event.delivery.earnedXp});
      appendField(out, "cargoDamage", event.delivery.cargoDamage);
      appendField(out, "distanceKm", event.delivery.distanceKm);
      appendField(out, "deliveryMinutes", std::int64_t{event.delivery.deliveryMinutes});
      appendField(out, "autoParked", event.delivery.autoParked);
      return appendField(out, "autoLoaded", event.delivery.autoLoaded);
    case EventType::cancellation: return appendField(out, "penalty", event.amount);
  }
}

std::string_view currencyOf(Game game) {
  switch (game) {
    case Game::ets2: return R"("EUR")";
    case Game::ats: return R"("USD")";
    case Game::unknown: break;
  }
  return "null";
}

}  // namespace

void appendGameplayJson(std::string& out, std::string_view id, const GameplayEvent& event,
                        std::chrono::system_clock::time_point at) {
  out += R"({"type":")";
  out += nameOf(event.type);
  out += R"(","id":")";
  out += id;
  out += '"';
  appendOwnFields(out, event);
  out += R"(,"currency":)";
  out += currencyOf(event.game);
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
  out += "}}";
}

void appendGapJson(std::string& out, std::uint64_t missed) {
  out += R"({"type":"gap","missed":)";
  appendNumber(out, missed);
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

void appendFramedEvent(std::string& out, EventFraming framing, std::string_view name, std::string_view id,
                       std::string_view json) {
  switch (framing) {
    case EventFraming::sseChunked: return appendSseChunk(out, name, id, json);
    case EventFraming::sseUntilClose: return appendSseEvent(out, name, id, json);
    case EventFraming::webSocket: return appendTextFrame(out, json);
  }
}

void appendStreamEnd(std::string& out, EventFraming framing) {
  switch (framing) {
    case EventFraming::sseChunked: out += "0\r\n\r\n"; return;
    case EventFraming::sseUntilClose: return;
    case EventFraming::webSocket: return appendCloseFrame(out, kCloseGoingAway);
  }
}

}  // namespace brantholm
