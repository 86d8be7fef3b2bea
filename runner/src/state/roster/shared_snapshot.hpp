// The status snapshot that local clients which fell behind get in place of
// the events they lost, taken once for all of them that ask at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/src/base/async/async_mutex.hpp"
#include "base/src/base/async/task.hpp"

namespace zelto::app {
class App;
}

namespace zelto::roster {

// When a burst of events overtakes many clients at once, each wants the
// whole state again: taken once per client, the blocking pool built as
// many copies of it side by side, each held until sent. A taker gets the
// text of a snapshot begun after it asked, so it misses no change that
// it lost; takers that ask while one is taken share the next one. The
// text is let go once every taker that asked has it.
class SharedSnapshot {
 public:
  // The snapshot event's JSON text; taken on the blocking pool.
  Task<std::shared_ptr<const std::string>> take(std::shared_ptr<app::App> app);

 private:
  AsyncMutex lock_;
  std::atomic<std::uint64_t> asked_{0};
  std::atomic<std::uint64_t> waiting_{0};
  // Under lock_: the last text taken, and the asks it answers (every
  // ticket up to covered_).
  std::shared_ptr<const std::string> text_;
  std::uint64_t covered_ = 0;
};

}  // namespace zelto::roster
