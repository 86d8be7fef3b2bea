// The roster room's share of the App: settings.json, the roster and sync
// bookkeeping, and the locks of roster edits, message writes and history
// loads.
//
// `state` is the App's outer lock: the credentials' and machine.json's
// locks are taken inside it, never the reverse. `edit_lock` is taken
// before `state`; `message_lock` may be held while `state` and the jobs'
// `running_turns` are taken; `announce_lock` comes after both and before
// `state`. settings.json is written under `settings`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/src/base/async/async_mutex.hpp"
#include "base/src/base/guarded.hpp"
#include "runner/src/state/records/roster/settings.hpp"
#include "runner/src/state/roster/roster_state.hpp"

namespace zelto::app {
class App;
}

namespace zelto::roster {

class RunnerViews;
class ScheduleService;

// A routine's runs on this Runner since the process started, keyed by
// routine id in routine_runs.
struct RoutineRunMark {
  // When a run last passed its check stage (whole seconds since 1970).
  std::optional<std::int64_t> last_started;
  // A run of the routine is busy with its check.
  bool check_running = false;
};

struct RosterRoom {
  RosterRoom(Settings settings, RosterState state, std::unique_ptr<RunnerViews> views,
             std::unique_ptr<ScheduleService> schedules);
  ~RosterRoom();

  Guarded<Settings> settings;
  Guarded<RosterState> state;
  // Held by a roster edit from its change to its save (RosterEdit), so that
  // a failed save puts back only its own change.
  std::mutex edit_lock;
  // Held while a message is written.
  std::mutex message_lock;
  // Held while roster.changed is built and sent (announce_roster_changed),
  // so clients get the announcements in the order of their states. Taken
  // after edit_lock and message_lock, before `state`.
  std::mutex announce_lock;
  // The process's one lock of older chat page loads, so that a client's
  // backfill and sync's first load never fetch and insert the same pages
  // side by side.
  AsyncMutex history_lock;
  // The chat a local client has open, whose unread marks stay clear.
  Guarded<std::optional<std::string>> watched_chat;
  // Routine id -> its run mark; read and written only through routines.hpp.
  Guarded<std::map<std::string, RoutineRunMark>> routine_runs;
  // The views of chats, routines and running turns the snapshot and the
  // roster event place.
  const std::unique_ptr<RunnerViews> views;
  // The routines' schedule grammar.
  const std::unique_ptr<ScheduleService> schedules;
};

// The App's roster room, for a file that touches it and little else of the
// App: it need not include app.hpp.
RosterRoom& room(app::App& app);
const RosterRoom& room(const app::App& app);

}  // namespace zelto::roster
