/*
 * Delivers each event first to the handlers, by reference and one after another, then to the
 * subscribers as one shared immutable object. Both lists are copied under their locks before the
 * waiting starts, so they can be edited while an emission is in progress.
 */
#include "agent/src/harness/harness_events.hpp"

#include <algorithm>

namespace zelto::agent {

HarnessEventReceiver EventHub::subscribe() {
  auto [sender, receiver] = channel<SharedHarnessEvent>(kSubscriberCapacity);
  subscribers_.with_lock([&](auto& subscribers) { subscribers.push_back(std::move(sender)); });
  return std::move(receiver);
}

void EventHub::add_handler(std::shared_ptr<EventHandler> handler) {
  handlers_.with_lock([&](auto& handlers) { handlers.push_back(std::move(handler)); });
}

Task<void> EventHub::emit(HarnessEvent event) {
  const std::vector<std::shared_ptr<EventHandler>> handlers = handlers_.copy();
  for (const std::shared_ptr<EventHandler>& handler : handlers) co_await handler->on_event(event);
  // Copied only after the handlers have finished, so a subscriber that joined while they ran still
  // receives this event.
  const std::vector<Sender<SharedHarnessEvent>> subscribers = subscribers_.copy();
  if (subscribers.empty()) co_return;
  const SharedHarnessEvent shared = std::make_shared<const HarnessEvent>(std::move(event));
  bool someone_left = false;
  for (const Sender<SharedHarnessEvent>& subscriber : subscribers) {
    const Status sent = co_await subscriber.send(shared);
    // A failed send is only noted, so the remaining subscribers still get the event.
    if (!sent.ok()) someone_left = true;
  }
  if (!someone_left) co_return;
  // By whether each receiver is gone, never by position: other emissions and
  // subscriptions may have changed the list meanwhile.
  subscribers_.with_lock([](auto& list) {
    std::erase_if(list, [](const Sender<SharedHarnessEvent>& sender) { return sender.is_closed(); });
  });
}

}  // namespace zelto::agent
