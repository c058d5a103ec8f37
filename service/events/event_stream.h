#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "capture/logged_event.h"
#include "service/server/topic.h"

namespace brantholm {

// Where the game's events come from: another thread, which wakes the server's thread
// when events start waiting and hands them over when asked.
struct GameFeed {
  // Sets what wakes the server's thread; nullptr: nothing does any more.
  std::function<void(std::function<void()>)> setWakeUp;
  // Replaces the vector's contents with the events waiting, oldest first.
  std::function<void(std::vector<LoggedEvent>&)> takeEvents;
  Health health;  // the game's, now
};

// The game's half of the event stream, on the server's thread: publishes each gameplay
// event as its JSON says it, typed by its kind and numbered as the log numbered it, and
// the game's health as the topic's state. Event ids are the run's token, drawn at start,
// a dash and the event's number in the run, so that an id of an earlier run is told apart.
class EventStream {
 public:
  explicit EventStream(GameFeed feed);

  void setWakeUp(std::function<void()> wake) { feed_.setWakeUp(std::move(wake)); }
  // Publishes what the feed has into `topic`; the first time, the health to start with.
  void publishWaiting(Topic& topic);
  // The number of the event that `id` names: 0 for an id of an earlier run, or any
  // other text.
  [[nodiscard]] std::uint64_t numberOf(std::string_view id) const;

  [[nodiscard]] std::string_view runToken() const { return runToken_; }

 private:
  void publishGameplay(Topic& topic, const LoggedEvent& event);
  void publishHealth(Topic& topic, const Health& health);

  GameFeed feed_;
  std::string runToken_;
  Health health_;
  bool started_ = false;  // the health to start with is published
  std::vector<LoggedEvent> incoming_;
  std::string scratch_;
  std::string scratchId_;
};

// The feed of a topic that carries `stream`: it wakes the server's thread, publishes,
// reads the ids that subscribers resume after and says what a gap lost.
[[nodiscard]] EventFeed topicFeedOf(std::shared_ptr<EventStream> stream);

}  // namespace brantholm
