/*
 * Hands out numbered turns and lets a waiter through once serving_, the lowest unfinished turn,
 * reaches its number; one lock guards all of this state.
 */
#include "runner/src/sap/tunnel/delivery_order.hpp"

#include <optional>
#include <utility>

namespace zelto::tunnel {

std::uint64_t DeliveryOrder::take_turn() {
  std::lock_guard held(lock_);
  return next_++;
}

Task<void> DeliveryOrder::wait_for(std::uint64_t turn) {
  std::optional<OneshotReceiver<bool>> receiver;
  {
    std::lock_guard held(lock_);
    if (serving_ >= turn) co_return;
    auto [sender, waiter] = oneshot<bool>();
    waiting_[turn] = std::move(sender);
    receiver.emplace(std::move(waiter));
  }
  (void)co_await receiver->receive();
}

void DeliveryOrder::finish(std::uint64_t turn) {
  std::optional<OneshotSender<bool>> next;
  {
    std::lock_guard held(lock_);
    // Turns may finish early: if 1 finishes before 0, it stays in finished_, and finishing 0 then
    // moves serving_ to 2 and wakes the waiter for 2.
    finished_.insert(turn);
    while (finished_.erase(serving_) > 0) ++serving_;
    if (auto found = waiting_.find(serving_); found != waiting_.end()) {
      next.emplace(std::move(found->second));
      waiting_.erase(found);
    }
  }
  if (next) next->send(true);
}

}  // namespace zelto::tunnel
