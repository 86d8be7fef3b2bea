// The jobs room's share of the App: the turns running on this Runner and
// in each chat, the jobs sent to other Runners, the turns last announced,
// each chat's turn gate, the permission requests waiting for the user and
// the compactions running, each behind a lock of its own that is never
// held across a wait.
//
// `announced_turns` is taken before the roster's `state`, and then
// `running_turns`; the roster's `message_lock` may be held while
// `running_turns` is taken.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/src/base/async/async_mutex.hpp"
#include "base/src/base/async/oneshot.hpp"
#include "base/src/base/coalesced_run.hpp"
#include "base/src/base/guarded.hpp"
#include "runner/src/state/jobs/pending_permissions.hpp"
#include "runner/src/state/jobs/running_compactions.hpp"
#include "runner/src/state/jobs/running_turn.hpp"
#include "runner/src/state/jobs/waiting_turns.hpp"
#include "runner/src/state/records/roster/live_turn.hpp"

namespace zelto::app {
class App;
}

namespace zelto::jobs {

class TurnRunner;
class ConsumedJobBlobs;

struct JobsRoom {
  JobsRoom(std::unique_ptr<TurnRunner> turns, std::unique_ptr<ConsumedJobBlobs> job_blobs);
  ~JobsRoom();

  // Job id -> the turn running on this Runner.
  Guarded<std::map<std::string, RunningTurn>> running_turns;
  // Job id -> where the result of a job sent to another Runner goes: its
  // outcome text, to the one task that waits for it.
  Guarded<std::map<std::string, OneshotSender<std::string>>> sent_jobs;
  // The running turns last announced to local clients.
  Guarded<std::vector<roster::LiveTurn>> announced_turns;
  // The announcements: one compares the turns with announced_turns at a
  // time, and the changes made meanwhile go into its next comparison, so
  // that a queue of jobs does not make each change compare the whole list.
  CoalescedRun announcements;
  // Chat id -> the turn running in it.
  Guarded<std::map<std::string, ChatTurnMark>> chat_turn_marks;
  // Chat id -> the one-permit gate its turns take, made on first use.
  Guarded<std::map<std::string, std::shared_ptr<AsyncMutex>>> turn_gates;
  // (chat id, bot id) -> the turn job waiting at the chat's gate, with the
  // turn jobs that came meanwhile and ride with it. Taken alone.
  Guarded<WaitingTurns> waiting_turns;
  // Card message id -> the permission request waiting for its answer.
  // Held for one map operation, never across a wait.
  Guarded<PendingPermissions> pending_permissions;
  // The compactions chats.compact runs, which stopping their chat cancels.
  RunningCompactions running_compactions;
  // Set once `serve` has begun to quit: no new turn starts, and a reply cut
  // off by the quit is stored failed with the quit's text.
  std::atomic<bool> quitting{false};
  // Where a job's turn is run.
  const std::unique_ptr<TurnRunner> turns;
  // Where a job that came through the relay has its blob deleted.
  const std::unique_ptr<ConsumedJobBlobs> job_blobs;
};

// The App's jobs room, for a file that touches it and little else of the
// App: it need not include app.hpp.
JobsRoom& room(app::App& app);
const JobsRoom& room(const app::App& app);

}  // namespace zelto::jobs
