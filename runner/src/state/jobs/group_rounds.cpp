/*
 * Plays a group chat's rounds, one bot turn at a time. run_group_rounds takes the chat's gate,
 * lets play_rounds decide which bots are due, and finishes the round id afterwards; run_round_job
 * runs a single turn here or on the bot's Runner. The rounds end early when they are cancelled,
 * the user writes again, the chat is gone or a whole round brings no answer.
 */
#include "runner/src/state/jobs/group_rounds.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/jobs/chat_turns.hpp"
#include "runner/src/state/jobs/jobs.hpp"
#include "runner/src/state/jobs/remote_jobs.hpp"
#include "runner/src/state/jobs/send_message.hpp"
#include "runner/src/state/jobs/turn_registry.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/store/local_store.hpp"
#include "runner/src/state/store/message_reads.hpp"

namespace zelto::jobs {
namespace {

// A failed count reads as 0. Against a remembered count of 3 that looks like a change, so the bot
// gets a turn.
std::int64_t messages_from_others(app::App& app, std::string_view chat_id, std::string_view bot_id) {
  return store::count_messages_from_others(app::store(app), chat_id, bot_id).value_or(0);
}

roster::Job new_round_job(app::App& app, const GroupRounds& rounds, const roster::Bot& bot, std::uint32_t round) {
  roster::Job job = new_job(app, std::string(roster::job_kind_room_turn), rounds.chat_id, bot.id, rounds.anchor_message_id);
  job.round = round;
  job.is_winding_down = round == max_group_rounds;
  return job;
}

// One bot's turn of a round, here inline (the rounds hold the gate) or on
// its Runner.
Task<JobOutcome> run_round_job(const std::shared_ptr<app::App>& app, const GroupRounds& rounds, const roster::Bot& listed,
                               std::uint32_t round) {
  roster::Job job = new_round_job(*app, rounds, listed, round);
  // The listed bot is a copy from when the rounds were set up. The fresh record tells whether the
  // bot still exists and which Runner has it now; the job is not tracked yet, so a missing bot
  // leaves nothing to finish.
  const std::optional<roster::Bot> bot = roster::find_bot(*app, listed.id);
  if (!bot) co_return JobOutcome::error;
  // A child token, so that stopping the rounds also stops the turn under way.
  CancellationToken cancel = rounds.cancel.child();
  std::optional<std::string> device_id = identity::this_device_id(*app);
  if (device_id && *device_id == bot->runner_id) {
    co_await run_blocking(
        [&] { track_job(*app, TrackedJob{job.id, job.chat_id, job.bot_id, std::nullopt, std::nullopt, cancel}); });
    // run_job_here takes no gate. A job given to start_local_job would wait for the gate that
    // these rounds hold until they end.
    co_return co_await run_job_here(app, std::move(job), std::move(cancel));
  }
  co_await run_blocking(
      [&] { track_job(*app, TrackedJob{job.id, job.chat_id, job.bot_id, std::nullopt, bot->runner_id, cancel}); });
  co_return co_await run_remote_job(app, std::move(job), std::move(cancel), std::move(device_id));
}

// The chat while the rounds go on: not stopped, the user silent, the chat
// there. One look, so a chat deleted while a turn ran ends the rounds here.
std::optional<chat::Chat> chat_while_rounds_go_on(app::App& app, const GroupRounds& rounds) {
  if (rounds.cancel.is_cancelled() || user_spoke_after(app, rounds.chat_id, rounds.anchor_message_id)) return std::nullopt;
  return roster::find_chat(app, rounds.chat_id);
}

Task<void> play_rounds(const std::shared_ptr<app::App>& app, const GroupRounds& rounds) {
  // Each look reads the store, so it is taken on the blocking pool.
  const auto user_spoke = [&] { return user_spoke_after(*app, rounds.chat_id, rounds.anchor_message_id); };
  const auto go_on = [&] { return chat_while_rounds_go_on(*app, rounds); };
  const auto others_spoke = [&](const roster::Bot& bot) {
    return run_blocking([&app, &rounds, &bot] { return messages_from_others(*app, rounds.chat_id, bot.id); });
  };
  // The user may have written again while the rounds waited for the gate.
  if (co_await run_blocking(user_spoke)) co_return;
  // For each bot, how many messages from others there were right after its last turn. If that was
  // 5 for one bot and another then answers, round two counts 6 and the first bot is due again; if
  // it still counts 5, the bot is skipped.
  std::map<std::string, std::int64_t> seen;
  for (std::uint32_t round = 1; round <= max_group_rounds; ++round) {
    bool spoke = false;
    for (const roster::Bot& bot : rounds.bots) {
      const std::optional<chat::Chat> chat = co_await run_blocking(go_on);
      if (!chat) co_return;
      const auto& members = chat->meta.bot_ids;
      // Membership is read anew before each turn, so a bot that left mid-round is passed over
      // while the others go on.
      if (std::find(members.begin(), members.end(), bot.id) == members.end()) continue;
      if (round > 1) {
        const auto found = seen.find(bot.id);
        if (found != seen.end() && found->second == co_await others_spoke(bot)) continue;
      }
      const JobOutcome outcome = co_await run_round_job(app, rounds, bot, round);
      if (co_await run_blocking(user_spoke)) co_return;
      // Counted after the turn, so messages that others wrote while it ran do not earn the bot
      // another one by themselves.
      if (roster::find_chat(*app, rounds.chat_id)) seen[bot.id] = co_await others_spoke(bot);
      if (outcome == JobOutcome::sent) spoke = true;
    }
    // Passes and errors do not count as speaking, so a round made up of them is the last.
    if (!spoke) co_return;
  }
}

}  // namespace

Task<void> run_group_rounds(std::shared_ptr<app::App> app, GroupRounds rounds) {
  const std::shared_ptr<AsyncMutex> gate = chat_turn_gate(*app, rounds.chat_id);
  // Held until the coroutine ends, so the round id is finished before the chat's next turn can
  // start.
  const AsyncMutexGuard permit = co_await gate->lock();
  co_await play_rounds(app, rounds);
  co_await run_blocking([&] { finish_job(*app, rounds.round_id); });
}

}  // namespace zelto::jobs
