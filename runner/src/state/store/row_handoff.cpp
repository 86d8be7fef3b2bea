/*
 * Passes filled batches through a bounded queue and emptied ones back through blanks_, all under
 * one mutex. Giver and taker wait on the same condition variable, so a change that may let either
 * go on notifies both.
 */
#include "runner/src/state/store/row_handoff.hpp"

namespace zelto::store {

RowBatch RowHandoff::blank() {
  std::lock_guard lock(mutex_);
  if (blanks_.empty()) return RowBatch();
  RowBatch batch = std::move(blanks_.back());
  blanks_.pop_back();
  return batch;
}

bool RowHandoff::give(RowBatch batch) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopped_ || queue_.size() < kQueued; });
  if (stopped_) return false;
  queue_.push_back(std::move(batch));
  lock.unlock();
  changed_.notify_all();
  return true;
}

void RowHandoff::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

std::optional<RowBatch> RowHandoff::take() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return closed_ || !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  RowBatch batch = std::move(queue_.front());
  queue_.pop_front();
  lock.unlock();
  changed_.notify_all();
  return batch;
}

// Notifies nobody, since blank never waits for a batch: when none is spare, it makes a new one.
void RowHandoff::hand_back(RowBatch batch) {
  batch.clear();
  std::lock_guard lock(mutex_);
  blanks_.push_back(std::move(batch));
}

void RowHandoff::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    queue_.clear();
  }
  changed_.notify_all();
}

}  // namespace zelto::store
