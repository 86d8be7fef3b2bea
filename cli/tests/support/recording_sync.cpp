/*
 * Collects entries under one mutex, so threads can append while another takes a copy; a sync only
 * records itself.
 */
#include "cli/tests/support/recording_sync.hpp"

namespace zelto::testing {

void Trail::add(std::string entry) {
  std::scoped_lock lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<std::string> Trail::entries() const {
  std::scoped_lock lock(mutex_);
  return entries_;
}

Task<void> RecordingSync::run(std::shared_ptr<app::App>) {
  trail_.add("sync");
  co_return;
}

}  // namespace zelto::testing
