/*
 * Settles the bot replies that no turn will write to any more, both when the process starts and
 * when it quits. While a turn runs, note_turn_begun and note_turn_ended keep a row for it in the
 * store, so a row older than this process names a turn that was cut off. At start, the old
 * streaming messages are failed first and those rows are gone through second. At quit,
 * cancel_turns_on_quit asks the turns to end by themselves, and stop_turns_on_quit, called after a
 * wait, closes what is still registered.
 */
#include "runner/src/state/jobs/unfinished_replies.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/src/base/log.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/jobs/turn_registry.hpp"
#include "runner/src/state/store/begun_turns.hpp"
#include "runner/src/state/store/local_failure.hpp"
#include "runner/src/state/store/message_reads.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/records/chat/card_texts.hpp"
#include "runner/src/state/records/chat/text_body.hpp"
#include "runner/src/state/records/chat/tool_body.hpp"

namespace zelto::jobs {
namespace {

constexpr std::string_view unfinished_log_target = "zelto::turns";

// A command card's state follows its run, which the command-run code
// closes; every other streaming message is failed here.
bool is_command_card(const chat::Message& message) {
  const auto* tool = std::get_if<chat::ToolBody>(&message.body);
  return tool != nullptr && tool->run.has_value();
}

// The reason replaces the text only when a text body is still empty, so words the bot had already
// written stay and the reason shows in the failed state alone. A store that refuses the change is
// logged and the caller goes on with its next message.
void store_failed(app::App& app, chat::Message message, std::string_view reason) {
  if (auto* text = std::get_if<chat::TextBody>(&message.body); text != nullptr && text->text.empty()) {
    text->text = std::string(reason);
  }
  message.state = chat::FailedState{std::string(reason)};
  if (const Status stored = roster::store_message(app, message, true); !stored.ok()) {
    log::warn(unfinished_log_target, "marking an unfinished reply failed", {{"error", stored.error()}, {"message_id", message.id}});
  }
}

// A failed read gives an empty list, so both callers still do their remaining steps. They take the
// author with std::get, which throws for any author but a bot, so this list must hold bot messages
// only.
std::vector<chat::Message> streaming_replies(app::App& app) {
  auto found = store::read_streaming_bot_messages(app.store);
  if (!found.ok()) {
    log::warn(unfinished_log_target, "reading unfinished replies", {{"error", found.error()}});
    return {};
  }
  std::erase_if(*found, is_command_card);
  return std::move(*found);
}

// What the turn's chat holds of it: whether a failed message of its bot,
// made since the turn began (the one the streaming scan just failed
// included), shows the turn ended, and when its bot last wrote there.
struct TurnInChat {
  bool shown_failed = false;
  double last_at = 0;
};

// Messages of other authors and those made before the turn began are skipped. With begun_at 100
// and the bot's messages at 90 (failed), 110 and 120 (failed), the result is shown_failed true and
// last_at 120; with the one at 90 alone it is false and 100.
Result<TurnInChat> turn_in_chat(app::App& app, const store::BegunTurn& turn) {
  const std::vector<chat::Message> messages = ZELTO_TRY(store::read_chat_messages(app.store, turn.chat_id));
  TurnInChat found{false, turn.begun_at};
  for (const chat::Message& message : messages) {
    const auto* bot = std::get_if<chat::BotAuthor>(&message.author);
    if (bot == nullptr || bot->bot_id != turn.bot_id || message.created_at < turn.begun_at) continue;
    found.shown_failed = found.shown_failed || std::holds_alternative<chat::FailedState>(message.state);
    found.last_at = std::max(found.last_at, message.created_at);
  }
  return found;
}

void fail_turns_left_begun(app::App& app, double started_at) {
  auto turns = store::list_begun_turns(app.store);
  if (!turns.ok()) {
    log::warn(unfinished_log_target, "reading unfinished turns", {{"error", turns.error()}});
    return;
  }
  for (const store::BegunTurn& turn : *turns) {
    // A row this recent belongs to a turn of the present process, which may still be writing.
    if (turn.begun_at >= started_at) continue;
    const Result<TurnInChat> in_chat = turn_in_chat(app, turn);
    if (!in_chat.ok()) {
      log::warn(unfinished_log_target, "reading an unfinished turn's chat",
                {{"error", in_chat.error()}, {"job_id", turn.job_id}});
      // Skipping the rest keeps the row, so the next start tries this turn again.
      continue;
    }
    if (!in_chat->shown_failed) {
      const std::string reason(reply_left_unfinished_text);
      chat::Message message = roster::new_message(turn.chat_id, chat::BotAuthor{turn.bot_id},
                                                  chat::TextBody{reason, {}, {}}, app.clock);
      // After what the turn did write, where its lost reply would be.
      message.created_at = in_chat->last_at;
      message.state = chat::FailedState{reason};
      // A chat deleted meanwhile takes nothing, which is no failure.
      const Status stored = roster::store_message(app, message, true);
      // Only a failure of the local store keeps the row for another try. Any other refusal falls
      // through and the row is forgotten, or each later start would repeat it.
      if (!stored.ok() && store::is_local_store_failure(stored.error())) continue;
    }
    // The row goes only after the message is stored. If the process dies between the two, the next
    // start finds that failed message, timed no earlier than begun_at, and adds no second one.
    note_turn_ended(app, turn.job_id);
  }
}

// Job id -> (chat id, bot id) of each turn that runs here.
using LocalTurns = std::map<std::string, std::pair<std::string, std::string>>;

// Cancels every turn that runs here.
LocalTurns cancel_local_turns(app::App& app) {
  LocalTurns turns;
  std::vector<CancellationToken> cancels;
  // Ids and handles are copied under the lock because the registry may change once it is released.
  // The copied map also tells the callers which turns they cancelled.
  app.jobs.running_turns.with_lock([&](const std::map<std::string, RunningTurn>& running) {
    for (const auto& [job_id, turn] : running) {
      // A job with a runner id runs on another Runner, and quitting here must not stop it.
      if (turn.runner_id) continue;
      turns.emplace(job_id, std::pair(turn.chat_id, turn.bot_id));
      cancels.push_back(turn.cancel);
    }
  });
  // Outside the lock: a cancel runs its callbacks at once.
  for (const CancellationToken& cancel : cancels) cancel.cancel();
  return turns;
}

}  // namespace

// The wall clock time stored here is later compared with the time a new process opened and with
// the created_at of messages, so all of them must be in the same seconds.
void note_turn_begun(app::App& app, std::string_view job_id, std::string_view chat_id, std::string_view bot_id) {
  const store::BegunTurn turn{std::string(job_id), std::string(chat_id), std::string(bot_id), app.clock.wall_seconds()};
  if (const Status noted = store::record_begun_turn(app.store, turn); !noted.ok()) {
    log::warn(unfinished_log_target, "noting a turn's start", {{"error", noted.error()}, {"job_id", job_id}});
  }
}

void note_turn_ended(app::App& app, std::string_view job_id) {
  if (const Status noted = store::forget_begun_turn(app.store, job_id); !noted.ok()) {
    log::warn(unfinished_log_target, "noting a turn's end", {{"error", noted.error()}, {"job_id", job_id}});
  }
}

void fail_replies_left_streaming(app::App& app) {
  const std::optional<std::string> device_id = identity::this_device_id(app);
  // Without a Device id no bot can be matched to this Device, so nothing is failed and the begun
  // rows stay for a later start.
  if (!device_id) return;
  const double started_at = app.command_runs.opened_at();
  for (chat::Message& message : streaming_replies(app)) {
    // Written since this process started: a live turn's own.
    if (message.created_at >= started_at) continue;
    const std::optional<roster::Bot> bot = roster::find_bot(app, std::get<chat::BotAuthor>(message.author).bot_id);
    // The reply of a bot that is gone or runs on another Device is left alone: that other Runner
    // may still be writing it.
    if (!bot || bot->runner_id != *device_id) continue;
    store_failed(app, std::move(message), reply_left_unfinished_text);
  }
  // This must follow the loop: a reply just failed there counts as shown_failed, so its turn does
  // not get a second failed message.
  fail_turns_left_begun(app, started_at);
}

bool cancel_turns_on_quit(app::App& app) { return !cancel_local_turns(app).empty(); }

bool turns_run_here(app::App& app) {
  return app.jobs.running_turns.with_lock([](const std::map<std::string, RunningTurn>& running) {
    return std::any_of(running.begin(), running.end(), [](const auto& entry) { return !entry.second.runner_id; });
  });
}

// The registry is read afresh, so turns that ended since cancel_turns_on_quit are not touched
// here. When none is left, no streaming message is changed.
void stop_turns_on_quit(app::App& app) {
  const LocalTurns turns = cancel_local_turns(app);
  if (turns.empty()) return;
  for (chat::Message& message : streaming_replies(app)) {
    const std::string& bot_id = std::get<chat::BotAuthor>(message.author).bot_id;
    // A reply is tied to a turn by chat and bot together. The same bot's streaming reply in a chat
    // with no cancelled turn stays as it is.
    const bool of_a_turn = std::any_of(turns.begin(), turns.end(), [&](const auto& turn) {
      return turn.second.first == message.chat_id && turn.second.second == bot_id;
    });
    if (of_a_turn) store_failed(app, std::move(message), chat::outcome_stopped_at_quit);
  }
  // Jobs finish after their replies are stored as failed, so a client told of the end does not
  // find the reply still streaming. A turn without a streaming reply is finished too.
  for (const auto& [job_id, turn] : turns) finish_job(app, job_id);
}

}  // namespace zelto::jobs
