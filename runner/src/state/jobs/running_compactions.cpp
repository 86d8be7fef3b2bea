/*
 * Files each compaction's cancellation token under a fresh number rather than its chat id, so one
 * chat can hold several. The guard from hold() erases the entry; cancel_chat() only cancels and
 * leaves erasing to the guards.
 */
#include "runner/src/state/jobs/running_compactions.hpp"

#include <utility>

namespace zelto::jobs {

void RunningCompactions::Held::release() {
  // The destructor also runs after an explicit release and then finds no owner.
  if (owner_ == nullptr) return;
  std::lock_guard lock(owner_->mutex_);
  owner_->running_.erase(key_);
  owner_ = nullptr;
}

RunningCompactions::Held RunningCompactions::hold(std::string chat_id, CancellationToken cancel) {
  std::lock_guard lock(mutex_);
  const std::uint64_t key = ++next_;
  running_.emplace(key, Entry{std::move(chat_id), std::move(cancel)});
  return Held(*this, key);
}

void RunningCompactions::cancel_chat(std::string_view chat_id) {
  std::lock_guard lock(mutex_);
  for (const auto& [key, entry] : running_) {
    if (entry.chat_id == chat_id) entry.cancel.cancel();
  }
}

}  // namespace zelto::jobs
