/*
 * Keeps one entry per chat and bot for the turn that waits for the chat's gate. board_waiting_turn
 * adds a job to a live entry or makes it the new one, and stop_waiting gives the riders back; both
 * work under the same lock, so a rider is either handed over or finds the entry gone.
 */
#include "runner/src/state/jobs/waiting_turns.hpp"

#include "runner/src/state/jobs/jobs_room.hpp"

namespace zelto::jobs {

Boarding board_waiting_turn(app::App& app, const roster::Job& job, const std::optional<std::string>& consumed_blob_id,
                            const CancellationToken& cancel) {
  if (job.kind != roster::job_kind_turn || job.routine_id) return {};
  return jobs::room(app).waiting_turns.with_lock([&](WaitingTurns& waiting) {
    // A pair not seen yet gets a null pointer here, which is filled below before the lock is
    // released.
    std::shared_ptr<WaitingTurn>& entry = waiting[{job.chat_id, job.bot_id}];
    if (entry && !entry->cancel.is_cancelled()) {
      if (entry->riders.size() >= max_riders_per_waiting_turn) return Boarding{false, true, nullptr};
      entry->riders.push_back(RidingJob{job, consumed_blob_id});
      return Boarding{true, false, nullptr};
    }
    entry = std::make_shared<WaitingTurn>(WaitingTurn{cancel, {}});
    return Boarding{false, false, entry};
  });
}

std::vector<RidingJob> stop_waiting(app::App& app, const roster::Job& job, const std::shared_ptr<WaitingTurn>& waits) {
  if (!waits) return {};
  return jobs::room(app).waiting_turns.with_lock([&](WaitingTurns& waiting) {
    const auto found = waiting.find({job.chat_id, job.bot_id});
    // If this job was cancelled, a newer one may have taken its place under the same key.
    // Comparing pointers leaves that newer entry in the map.
    if (found != waiting.end() && found->second == waits) waiting.erase(found);
    return std::move(waits->riders);
  });
}

}  // namespace zelto::jobs
