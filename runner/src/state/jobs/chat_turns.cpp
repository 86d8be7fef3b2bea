/*
 * Keeps track of which turn runs in each chat and stops a chat's turns. A starting turn enters a
 * mark, senders fetch its steering handle through that mark, and the ending turn removes it.
 * Marks, gates, running turns and roster state each sit behind their own lock, and cancelling
 * visits them one after another.
 */
#include "runner/src/state/jobs/chat_turns.hpp"
#include "runner/src/state/jobs/jobs_room.hpp"
#include "runner/src/state/roster/roster_room.hpp"

#include <algorithm>

namespace zelto::jobs {

void mark_chat_turn(app::App& app, std::string_view chat_id, std::string job_id,
                    std::optional<UnboundedSender<chat::Message>> steering, CancellationToken cancel) {
  jobs::room(app).chat_turn_marks.with_lock([&](std::map<std::string, ChatTurnMark>& marks) {
    marks.insert_or_assign(std::string(chat_id),
                           ChatTurnMark{std::move(job_id), std::move(steering), std::move(cancel)});
  });
}

void unmark_chat_turn(app::App& app, std::string_view chat_id, std::string_view job_id) {
  jobs::room(app).chat_turn_marks.with_lock([&](std::map<std::string, ChatTurnMark>& marks) {
    const auto found = marks.find(std::string(chat_id));
    // A turn that ends late must not remove its successor's mark: if job B has replaced job A,
    // unmarking A changes nothing.
    if (found != marks.end() && found->second.job_id == job_id) marks.erase(found);
  });
}

std::optional<UnboundedSender<chat::Message>> chat_turn_handle(app::App& app, std::string_view chat_id) {
  return jobs::room(app).chat_turn_marks.with_lock(
      [&](std::map<std::string, ChatTurnMark>& marks) -> std::optional<UnboundedSender<chat::Message>> {
        const auto found = marks.find(std::string(chat_id));
        if (found == marks.end()) return std::nullopt;
        if (found->second.cancel.is_cancelled()) {
          // A cancelled mark is dropped at this lookup, so cancelling a token needs no access to
          // the marks.
          marks.erase(found);
          return std::nullopt;
        }
        // This can be empty too, when the turn was marked without a steering handle, so an empty
        // result does not prove that the chat is idle.
        return found->second.steering;
      });
}

std::shared_ptr<AsyncMutex> chat_turn_gate(app::App& app, std::string_view chat_id) {
  return jobs::room(app).turn_gates.with_lock([&](std::map<std::string, std::shared_ptr<AsyncMutex>>& gates) {
    // Lookup and creation share one lock, so two first callers get the same gate. Removing an
    // entry while someone holds its gate would let a second worker in through a new one.
    auto& gate = gates[std::string(chat_id)];
    if (!gate) gate = std::make_shared<AsyncMutex>();
    return gate;
  });
}

std::vector<RemoteChatJob> cancel_chat_jobs(app::App& app, std::string_view chat_id) {
  // Filled under the running-turns lock and used after its release, so the marks' lock is not
  // taken inside it.
  std::vector<std::string> cancelled;
  std::vector<RemoteChatJob> jobs = jobs::room(app).running_turns.with_lock([&](const std::map<std::string, RunningTurn>& turns) {
    std::vector<RemoteChatJob> sent;
    for (const auto& [job_id, turn] : turns) {
      if (turn.chat_id != chat_id) continue;
      turn.cancel.cancel();
      cancelled.push_back(job_id);
      // Turns without a Runner id run here and need only the cancelled token; the others are
      // returned with the Device they were sent to.
      if (turn.runner_id) sent.push_back({job_id, *turn.runner_id});
    }
    return sent;
  });
  // The stopped turns take no more steering from now on.
  for (const std::string& job_id : cancelled) unmark_chat_turn(app, chat_id, job_id);
  roster::room(app).state.with_lock([&](const roster::RosterState& s) {
    for (const auto& [device_id, turns] : s.device_turns) {
      if (!s.turn_machines.contains(device_id)) continue;
      for (const auto& turn : turns) {
        if (turn.chat_id != chat_id) continue;
        // A job sent from here may also be published by the Device running it. The search sees
        // entries added by this loop too, so each job id is added at most once.
        const bool listed = std::any_of(jobs.begin(), jobs.end(), [&](const RemoteChatJob& j) { return j.job_id == turn.job_id; });
        if (!listed) jobs.push_back({turn.job_id, device_id});
      }
    }
  });
  return jobs;
}

std::string bot_display_name(app::App& app, std::string_view bot_id) {
  return roster::room(app).state.with_lock([&](const roster::RosterState& s) {
    for (const auto& bot : s.bots) {
      if (bot.id == bot_id) return bot.name;
    }
    return std::string(bot_id);
  });
}

}  // namespace zelto::jobs
