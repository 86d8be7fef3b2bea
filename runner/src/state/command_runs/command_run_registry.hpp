// The command runs' share of the App: the registry of which command card of
// which chat and bot is backed by which live bash session, and whether
// commands can run confined here. The registry's three parts each have a
// lock of their own, and none of them is ever held across a wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/guarded.hpp"

namespace zelto::tools {
class BashSession;
}

namespace zelto::app {
class App;
}

namespace zelto::command_runs {


// One command card, one session, or both.
struct CommandRunEntry {
  std::string chat_id;
  std::string bot_id;
  std::string call_id;                     // the tool call that made the card
  std::optional<std::string> message_id;   // the card; absent for a call without one
  std::shared_ptr<tools::BashSession> session;  // null until the tool reports it
  bool outlived = false;                   // the call returned while the session ran
};

struct RunLimits {
  std::size_t max_live_runs = 8;
  Clock::Duration idle_limit = std::chrono::seconds(1800);
};

class CommandRuns {
 public:
  // `opened_at`: when this process opened the App, in seconds since 1970.
  explicit CommandRuns(double opened_at) : opened_at_(opened_at) {}
  CommandRuns(const CommandRuns&) = delete;
  CommandRuns& operator=(const CommandRuns&) = delete;

  // In the order they were added; an entry keeps its place when a session
  // is attached to it.
  Guarded<std::vector<CommandRunEntry>> entries;
  Guarded<RunLimits> limits;
  // Held around every read-modify-write of a command card, so two updates
  // of one card never interleave. Never taken while `entries` is held.
  std::mutex card_lock;

  // Whether commands can run confined here, once probed: 0 not yet, 1 yes,
  // 2 no (local_review::command_confinement_available).
  std::atomic<std::uint8_t> confinement{0};

  // Every time a session watcher wakes up from a wait; lets a test show
  // that an idle session does not keep its watcher busy.
  std::atomic<std::uint64_t> watcher_wakeups{0};

  // Cards created before this belong to an earlier process.
  double opened_at() const { return opened_at_; }

 private:
  double opened_at_;
};

// The App's command runs room, for a file that touches it and little else of the
// App: it need not include app.hpp.
CommandRuns& room(app::App& app);
const CommandRuns& room(const app::App& app);

}  // namespace zelto::command_runs
