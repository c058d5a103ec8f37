#include "service/events/event_stream.h"

#include <charconv>
#include <chrono>
#include <random>
#include <utility>

#include "service/events/event_json.h"
#include "capture/event_kinds.h"

namespace brantholm {
namespace {

// Twelve hexadecimal digits: restarts of one machine's service do not repeat them.
std::string drawRunToken() {
  std::random_device device;
  const std::uint64_t now = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  const std::uint64_t value = ((std::uint64_t{device()} << 32) ^ device() ^ now) & 0xFFFF'FFFF'FFFF;
  char digits[12];
  for (int i = 11; i >= 0; --i) digits[11 - i] = "0123456789abcdef"[(value >> (4 * i)) & 0xF];
  return std::string(digits, sizeof digits);
}

void appendEventId(std::string& out, std::string_view runToken, std::uint64_t number) {
  out += runToken;
  out += '-';
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

void appendGap(std::string& out, EventFraming framing, std::uint64_t missed) {
  std::string json;
  appendGapJson(json, missed);
  appendFramedEvent(out, framing, "gap", {}, json);
}

}  // namespace

EventStream::EventStream(GameFeed feed) : feed_(std::move(feed)), runToken_(drawRunToken()), health_(feed_.health) {}

void EventStream::publishWaiting(Topic& topic) {
  if (!started_) publishHealth(topic, health_);
  started_ = true;
  feed_.takeEvents(incoming_);
  for (const LoggedEvent& event : incoming_) {
    if (event.number != 0) {
      publishGameplay(topic, event);
    } else if (event.health != health_) {
      publishHealth(topic, event.health);
    }
  }
}

void EventStream::publishGameplay(Topic& topic, const LoggedEvent& event) {
  // Rendered once for all framings, in buffers that keep their size from one event to the next.
  scratchId_.clear();
  appendEventId(scratchId_, runToken_, event.number);
  scratch_.clear();
  appendGameplayJson(scratch_, scratchId_, event.event, event.at);
  topic.publish(event.number, static_cast<unsigned>(event.event.type),
                {nameOf(event.event.type), scratchId_, scratch_});
}

void EventStream::publishHealth(Topic& topic, const Health& health) {
  health_ = health;
  scratch_.clear();
  appendHealthJson(scratch_, health);
  topic.publishState({"health", {}, scratch_});
}

std::uint64_t EventStream::numberOf(std::string_view id) const {
  if (id.size() <= runToken_.size() || !id.starts_with(runToken_) || id[runToken_.size()] != '-') return 0;
  const std::string_view digits = id.substr(runToken_.size() + 1);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc{} || end != digits.data() + digits.size()) return 0;
  return number;
}

EventFeed topicFeedOf(std::shared_ptr<EventStream> stream) {
  return EventFeed{
      .setWakeUp = [stream](std::function<void()> wake) { stream->setWakeUp(std::move(wake)); },
      .publishWaiting = [stream](Topic& topic) { stream->publishWaiting(topic); },
      .sequenceOf = [stream](std::string_view id) { return stream->numberOf(id); },
      .appendGap = appendGap,
  };
}

}  // namespace brantholm
