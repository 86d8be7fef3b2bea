/*
 * Keeps messages of every kind in one locked list and picks them out by kind. Taking and removing
 * each finish within a single lock call, so no message is handed to two takers. The two modes have
 * locks of their own, read before the list is locked.
 */
#include "agent/src/harness/harness_queue.hpp"

#include <algorithm>

namespace zelto::agent {

std::string HarnessQueue::enqueue(QueueKind kind, AgentMessage message) {
  // The atomic step keeps ids distinct when several threads queue at once.
  const std::uint64_t n = counter_.fetch_add(1) + 1;
  std::string id = "q-" + std::to_string(n);
  items_.with_lock([&](auto& items) { items.push_back(QueuedItem{std::move(message), id, kind}); });
  return id;
}

std::vector<AgentMessage> HarnessQueue::take(QueueKind kind, bool all) {
  return items_.with_lock([&](std::vector<QueuedItem>& items) {
    std::vector<AgentMessage> taken;
    std::vector<QueuedItem> kept;
    kept.reserve(items.size());
    for (QueuedItem& item : items) {
      // With Steer a, FollowUp b, Steer c and `all` false, a is taken and b, c stay in that order.
      if (item.kind == kind && (all || taken.empty())) {
        taken.push_back(std::move(item.message));
      } else {
        kept.push_back(std::move(item));
      }
    }
    items = std::move(kept);
    return taken;
  });
}

std::vector<AgentMessage> HarnessQueue::take_by_mode(QueueKind kind) {
  bool all = true;
  if (kind == QueueKind::Steer) all = steering_mode_.copy() == QueueMode::All;
  if (kind == QueueKind::FollowUp) all = follow_up_mode_.copy() == QueueMode::All;
  return take(kind, all);
}

bool HarnessQueue::remove(std::string_view id, std::vector<QueuedItem>& remaining) {
  return items_.with_lock([&](std::vector<QueuedItem>& items) {
    const std::size_t removed = std::erase_if(items, [&](const QueuedItem& item) { return item.id == id; });
    // Copied under the lock that did the removal; without a match the caller's vector is left
    // untouched.
    if (removed != 0) remaining = items;
    return removed != 0;
  });
}

}  // namespace zelto::agent
