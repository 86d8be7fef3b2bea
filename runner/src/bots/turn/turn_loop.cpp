/*
 * Runs the agent loop once, and a second time if the first run overflowed the context and a
 * compaction made room. The two kinds of failure come by different ways: a refused input is
 * run_agent's return value, while an overflow is read from the shared progress. Registering the
 * steering queue and removing it again bracket both runs and the compaction between them.
 */
#include "runner/src/bots/turn/turn_loop.hpp"

#include <utility>
#include <variant>

#include "base/src/base/async/blocking.hpp"
#include "agent/src/agent_loop/entries.hpp"
#include "agent/src/retry/error_classification.hpp"
#include "base/src/base/async/channel.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/bots/turn/chat_compaction.hpp"
#include "runner/src/bots/turn/compaction_switches.hpp"
#include "runner/src/bots/turn/reply_stall.hpp"
#include "runner/src/bots/turn/turn_dependencies.hpp"
#include "runner/src/bots/turn/turn_input.hpp"
#include "runner/src/bots/turn/turn_log_target.hpp"
#include "runner/src/bots/turn/turn_retry.hpp"
#include "runner/src/bots/turn/turn_setup.hpp"
#include "runner/src/state/command_runs/command_runs.hpp"
#include "runner/src/state/jobs/chat_turns.hpp"
#include "runner/src/state/roster/chats.hpp"

namespace zelto::turn {

namespace {

// One run of the agent loop over the input; false when the loop refused it.
Task<bool> run_agent(const app::App& app, const TurnSetup& setup, const TurnInput& input,
                     const SharedTurnProgress& progress) {
  // The context takes copies, so input is still whole for a rebuild.
  agent::AgentContext context{input.system_prompt, input.messages, input.tools, input.turn_starts};
  agent::AgentLoopConfig config(setup.provider);
  config.retry = turn_retry_policy();
  config.request_options = agent::RequestOptions().with_session_id(setup.chat.meta.id);
  if (input.hooks) config.hooks = input.hooks;
  config.on_event = turn_listener(progress);
  config.reply_stall_limit = turn_reply_stall_limit(app);
  // The listener sees every event; nobody reads the queue.
  const Sender<agent::AgentEvent> sender = channel<agent::AgentEvent>(1).first;
  CancellationToken cancel = setup.cancel;
  const agent::AgentLoopOutcome outcome = co_await agent::agent_loop_continue(std::move(context), config, sender, cancel);
  if (outcome) co_return true;
  log::error(turn_log_target, "agent loop", {{"error", agent::text_of(outcome.error())}});
  co_return false;
}

}  // namespace

Task<bool> run_turn_loop(app::App& app, TurnSetup& setup, TurnInput& input, const SharedTurnProgress& progress,
                         const TurnDependencies& dependencies) {
  const CancellationToken& cancel = setup.cancel;
  // Undone after the loop, which is why the loop leaves with break and not with a return.
  if (setup.steering_queue) jobs::mark_chat_turn(app, setup.chat.meta.id, setup.job.id, setup.steering_queue, cancel);

  bool loop_failed = false;
  bool retried = false;
  for (;;) {
    loop_failed = !co_await run_agent(app, setup, input, progress);
    // Needs both the failed flag and an error text that reads as an overflow, looked at together
    // under the progress lock.
    const bool overflowed = progress->with_lock([](const TurnProgress& state) {
      return state.failed && state.error && agent::is_context_overflow_text(*state.error);
    });
    // An overflow in the second run ends the loop, so one call makes at most one compaction here.
    if (!overflowed || retried || !turn_compaction_settings(app).enabled || cancel.is_cancelled()) break;
    retried = true;
    // Read again so that the compaction works on the chat as the failed run left it.
    if (auto again = roster::find_chat(app, setup.chat.meta.id)) setup.chat = std::move(*again);
    CancellationToken compaction_cancel = cancel;
    const agent::CompactionOutcome compacted =
        co_await compact_transcript_for_turn(app, *dependencies.attachment_files,
                                             memory_flush_tools(dependencies.memory), setup.chat, setup.bot,
                                             compaction_cancel);
    // The progress keeps the overflow as its error when the compaction fails, and also below when
    // it ends without having compacted.
    if (const auto* failed = std::get_if<agent::compaction_outcome::Failed>(&compacted)) {
      log::warn(turn_log_target, "compacting after an overflow", {{"error", failed->error}});
      break;
    }
    const auto* done = std::get_if<agent::compaction_outcome::Compacted>(&compacted);
    if (!done) break;
    log::info(turn_log_target, "the context overflowed; compacted and retried",
              {{"bot", setup.bot.name}, {"chat", setup.chat.meta.id}, {"tokens_before", done->result.tokens_before}});
    // The compaction changed the stored chat, and the rebuild works from setup.chat.
    if (auto again = roster::find_chat(app, setup.chat.meta.id)) setup.chat = std::move(*again);
    input = co_await run_blocking([&] { return rebuild_turn_input(app, setup, input, *dependencies.attachment_files); });
    // Clears the first run's failure, so a failure the progress shows afterwards belongs to the
    // second run.
    progress->with_lock([](TurnProgress& state) {
      state.failed = false;
      state.error.reset();
    });
  }

  if (setup.steering_queue) jobs::unmark_chat_turn(app, setup.chat.meta.id, setup.job.id);
  if (cancel.is_cancelled()) command_runs::stop_bot_command_runs(app, setup.chat.meta.id, setup.bot.id);
  co_return loop_failed;
}

}  // namespace zelto::turn
