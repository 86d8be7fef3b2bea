// The registry of the turns running for this Runner's chats: every job,
// local or sent to another Runner, and every group round, is entered in the
// App's running_turns while it runs, with its cancellation handle. The
// registry feeds the machine blob, the status snapshot and the job.* events
// that local clients see.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "runner/src/state/records/roster/live_turn.hpp"

namespace zelto::app {
class App;
}

namespace zelto::jobs {

inline constexpr std::string_view keeping_sent_job_text = "keeping a job sent to another Runner";
inline constexpr std::string_view dropping_sent_job_text = "dropping a job sent to another Runner";

// What track_job enters.
struct TrackedJob {
  std::string job_id;
  std::string chat_id;
  // Empty for the entry of a group round.
  std::string bot_id;
  std::optional<std::string> routine_id;
  // The Runner the job went to; absent for a job that runs here.
  std::optional<std::string> runner_id;
  CancellationToken cancel;
};

// Enters the job (replacing an entry with its id); a job with a runner id
// is also kept in the store's sent_jobs ("keeping a job sent to another
// Runner" logged on failure). Then announces it and publishes the machine
// blob.
void track_job(app::App& app, TrackedJob job);
// What track_job does for a job that runs here (no runner id) but the
// machine blob: enters and announces it with no store call, so it is safe
// on a runtime worker. The blob is the caller's to publish
// (publish_machine_blob, on the blocking pool).
void enter_local_job(app::App& app, TrackedJob job);
// Whether finishing a sent job forgets its sent_jobs row: one queued for a
// Runner that is offline keeps it, so that the result that comes when the
// Runner is back still finds its chat.
enum class SentRow { forget, keep };
// Removes the entry (and the sent_jobs row of a sent job, unless kept),
// then publishes the machine blob and announces, also when nothing was
// entered.
void finish_job(app::App& app, std::string_view job_id, SentRow row = SentRow::forget);
// Records what the turn is doing; an unknown job or an equal activity
// changes nothing, any other change is published and announced.
void set_job_activity(app::App& app, std::string_view job_id, std::optional<roster::JobActivity> activity);
// Cancels the entry's handle, if there is one (a job_cancel from another
// Device).
void cancel_job(app::App& app, std::string_view job_id);

// The turns of the Devices the latest machine list reported online, then this Runner's
// entries not listed yet, by job id: a job sent elsewhere and published by
// its Runner appears once, with that Runner's copy.
std::map<std::string, roster::LiveTurn> all_running_turns(app::App& app);
std::vector<roster::LiveTurn> running_turn_list(app::App& app);
// Sorted by bytes, without duplicates.
std::vector<std::string> running_chat_ids(app::App& app);

// Announces job.started, job.thinking, job.retry and job.finished for what
// changed since the last announcement; nothing while the App is muted (the
// last announcement then stays what the next one compares with). A call
// made while another thread announces leaves its change to that thread's
// next comparison and returns at once.
void broadcast_running_turns(app::App& app);
// publish_machine_blob, then the announcement.
void announce_turns_changed(app::App& app);

}  // namespace zelto::jobs
