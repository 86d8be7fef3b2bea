/*
 * Keeps the map of running turns and tells listeners how it changes. The functions that add, end
 * or update a job change running_turns under its lock, release it, and then announce. An
 * announcement works by comparison: it merges local turns with those other devices published,
 * compares them with the turns last announced and sends events for the differences. Jobs sent to
 * another Runner also have a row in the store, written when tracking starts and dropped when the
 * job finishes, if the caller asks for that.
 */
#include "runner/src/state/jobs/turn_registry.hpp"

#include <algorithm>
#include <utility>

#include "base/src/base/log.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/relay_link/machine_blob_publication.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/roster/runner_views.hpp"
#include "runner/src/state/store/sent_jobs.hpp"

namespace zelto::jobs {
namespace {

constexpr std::string_view log_target = "zelto::app";

roster::JobEventData job_event_data(const roster::LiveTurn& turn) {
  return roster::JobEventData{turn.chat_id, turn.bot_id, turn.job_id, turn.routine_id};
}

void broadcast_activity(app::App& app, const roster::LiveTurn& turn, const roster::JobActivity& activity) {
  // A retry has its own event with its counts and delay; any other activity goes out as thinking.
  if (const auto* retry = std::get_if<roster::RetryActivity>(&activity)) {
    roster::broadcast_event(app, roster::JobRetryEvent{chat::JobRetryData{turn.chat_id, turn.bot_id, retry->attempt,
                                                                  retry->max_attempts, retry->delay_ms, retry->error}});
    return;
  }
  roster::broadcast_event(app, roster::JobThinkingEvent{chat::JobThinkingData{turn.chat_id, turn.bot_id}});
}

// One comparison of the running turns with those last announced.
void announce_changes(app::App& app) {
  // announced_turns stays untouched while muted, so the first comparison afterwards covers the
  // whole gap. A turn that both started and finished in between is never announced.
  if (app.relay_link.muted.load()) return;
  // The events go out while announced_turns is held, so that two
  // announcements never interleave their events.
  app.jobs.announced_turns.with_lock([&](std::vector<roster::LiveTurn>& announced) {
    std::map<std::string, roster::LiveTurn> current = all_running_turns(app);
    // Points into `announced`, which therefore must not change until both loops are done.
    std::map<std::string, const roster::LiveTurn*> before;
    for (const auto& turn : announced) before.emplace(turn.job_id, &turn);
    // Finished turns go out before started ones, so a chat whose next turn has already begun sees
    // the old one end first.
    for (const auto& [job_id, turn] : before) {
      if (!current.contains(job_id)) roster::broadcast_event(app, roster::JobFinishedEvent{job_event_data(*turn)});
    }
    for (const auto& [job_id, turn] : current) {
      const auto found = before.find(job_id);
      if (found == before.end()) {
        roster::broadcast_event(app, roster::JobStartedEvent{job_event_data(turn)});
        if (turn.activity) broadcast_activity(app, turn, *turn.activity);
      } else if (turn.activity && turn.activity != found->second->activity) {
        // Reached only when there is a new activity; one that was cleared sends no event, though
        // it is remembered for the next comparison.
        broadcast_activity(app, turn, *turn.activity);
      }
    }
    announced.clear();
    for (auto& [job_id, turn] : current) announced.push_back(std::move(turn));
  });
}

}  // namespace

void track_job(app::App& app, TrackedJob job) {
  if (job.runner_id) {
    // Copied before enter_local_job moves the job's fields away. A failed write is only logged,
    // and the job is still tracked.
    const store::SentJob row{job.job_id, job.chat_id, job.bot_id, job.routine_id, *job.runner_id, app.clock.wall_seconds()};
    const Status kept = store::record_sent_job(app.store, row);
    if (!kept) log::error(log_target, keeping_sent_job_text, {{"error", kept.error()}, {"job_id", job.job_id}});
  }
  enter_local_job(app, std::move(job));
  relay_link::publish_machine_blob(app);
}

void enter_local_job(app::App& app, TrackedJob job) {
  app.jobs.running_turns.with_lock([&](std::map<std::string, RunningTurn>& turns) {
    // An entry with the same job id is replaced, along with its token. The activity starts out
    // empty.
    turns.insert_or_assign(job.job_id, RunningTurn{std::move(job.chat_id), std::move(job.bot_id), std::move(job.routine_id),
                                                   std::move(job.runner_id), std::nullopt, std::move(job.cancel)});
  });
  roster::runner_views(app).broadcast_running_turns(app);
}

void finish_job(app::App& app, std::string_view job_id, SentRow row) {
  // Looking up and erasing share one lock, so if a job is finished twice only the first call sees
  // that it was sent and drops the row.
  const bool was_sent = app.jobs.running_turns.with_lock([&](std::map<std::string, RunningTurn>& turns) {
    const auto found = turns.find(std::string(job_id));
    if (found == turns.end()) return false;
    const bool sent = found->second.runner_id.has_value();
    turns.erase(found);
    return sent;
  });
  if (was_sent && row == SentRow::forget) {
    const Status dropped = store::forget_sent_job(app.store, job_id);
    if (!dropped) log::error(log_target, dropping_sent_job_text, {{"error", dropped.error()}, {"job_id", job_id}});
  }
  // Runs for an unknown job id too; the comparison then sends only what has changed otherwise.
  announce_turns_changed(app);
}

void set_job_activity(app::App& app, std::string_view job_id, std::optional<roster::JobActivity> activity) {
  const bool changed = app.jobs.running_turns.with_lock([&](std::map<std::string, RunningTurn>& turns) {
    const auto found = turns.find(std::string(job_id));
    // An unchanged activity ends here, which spares the comparison and the publishing of the
    // machine blob.
    if (found == turns.end() || found->second.activity == activity) return false;
    found->second.activity = std::move(activity);
    return true;
  });
  if (changed) announce_turns_changed(app);
}

void cancel_job(app::App& app, std::string_view job_id) {
  app.jobs.running_turns.with_lock([&](const std::map<std::string, RunningTurn>& turns) {
    const auto found = turns.find(std::string(job_id));
    // The entry remains listed as running until finish_job erases it; an unknown id is ignored.
    if (found != turns.end()) found->second.cancel.cancel();
  });
}

std::map<std::string, roster::LiveTurn> all_running_turns(app::App& app) {
  // The two locks are taken one after the other, not nested, so the result is no single moment's
  // picture of both maps.
  std::map<std::string, roster::LiveTurn> all = app.roster.state.with_lock([](const roster::RosterState& s) {
    std::map<std::string, roster::LiveTurn> published;
    for (const auto& [device_id, turns] : s.device_turns) {
      // Turns of a device that is absent from turn_machines are left out.
      if (!s.turn_machines.contains(device_id)) continue;
      for (const auto& turn : turns) published.emplace(turn.job_id, turn);
    }
    return published;
  });
  app.jobs.running_turns.with_lock([&](const std::map<std::string, RunningTurn>& turns) {
    for (const auto& [job_id, turn] : turns) {
      // emplace keeps an existing entry, so a job that another device has published keeps the
      // published activity over the local one.
      all.emplace(job_id, roster::LiveTurn{job_id, turn.chat_id, turn.bot_id, turn.routine_id, turn.activity});
    }
  });
  return all;
}

std::vector<roster::LiveTurn> running_turn_list(app::App& app) {
  std::vector<roster::LiveTurn> list;
  // The list is in job id order, because it comes from the map.
  for (auto& [job_id, turn] : all_running_turns(app)) list.push_back(std::move(turn));
  return list;
}

std::vector<std::string> running_chat_ids(app::App& app) {
  std::vector<std::string> ids;
  for (const auto& [job_id, turn] : all_running_turns(app)) ids.push_back(turn.chat_id);
  // std::unique removes only neighbours, and the map is ordered by job id, not chat. Chats b, a, b
  // become a, b.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

void broadcast_running_turns(app::App& app) {
  app.jobs.announcements.run([&] { announce_changes(app); });
}

void announce_turns_changed(app::App& app) {
  // The local events first: job.started and job.finished do not wait for
  // the machine blob's sealing and its two writes to the store.
  roster::runner_views(app).broadcast_running_turns(app);
  relay_link::publish_machine_blob(app);
}

}  // namespace zelto::jobs
