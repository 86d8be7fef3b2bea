#include "runner/src/state/roster/shared_snapshot.hpp"

#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "runner/src/state/records/roster/api_event.hpp"
#include "runner/src/state/roster/status_snapshot.hpp"

namespace zelto::roster {

namespace {

// Counts a taker from its ask until it has its text or was cancelled.
class Waiting {
 public:
  explicit Waiting(std::atomic<std::uint64_t>& count) : count_(count) { count_.fetch_add(1); }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
  ~Waiting() {
    if (counted_) count_.fetch_sub(1);
  }
  // Gives whether no other taker waits; this one is no longer counted.
  bool last() {
    counted_ = false;
    return count_.fetch_sub(1) == 1;
  }

 private:
  std::atomic<std::uint64_t>& count_;
  bool counted_ = true;
};

}  // namespace

Task<std::shared_ptr<const std::string>> SharedSnapshot::take(std::shared_ptr<app::App> app) {
  Waiting waiting(waiting_);
  const std::uint64_t ticket = asked_.fetch_add(1) + 1;
  const AsyncMutexGuard held = co_await lock_.lock();
  if (!text_ || covered_ < ticket) {
    // Every ask counted here came before this snapshot begins.
    const std::uint64_t covers = asked_.load();
    // Named, so that the coroutine frame holds it (and its share of the
    // App) until the pool is done with it.
    auto take_snapshot = [app] {
      const Event fresh = SnapshotEvent{status_snapshot(*app)};
      return std::make_shared<const std::string>(event_json(fresh));
    };
    std::shared_ptr<const std::string> taken = co_await run_blocking(std::move(take_snapshot));
    text_ = std::move(taken);
    covered_ = covers;
  }
  std::shared_ptr<const std::string> text = text_;
  if (waiting.last()) text_.reset();
  co_return text;
}

}  // namespace zelto::roster
