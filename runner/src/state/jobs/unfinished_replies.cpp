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
#include "runner/src/state/store/message_reads.hpp"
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

void store_failed(app::App& app, chat::Message message, std::string_view reason) {
  if (auto* text = std::get_if<chat::TextBody>(&message.body); text != nullptr && text->text.empty()) {
    text->text = std::string(reason);
  }
  message.state = chat::FailedState{std::string(reason)};
  if (const Status stored = roster::store_message(app, message, true); !stored.ok()) {
    log::warn(unfinished_log_target, "marking an unfinished reply failed", {{"error", stored.error()}, {"message_id", message.id}});
  }
}

std::vector<chat::Message> streaming_replies(app::App& app) {
  auto found = store::read_streaming_bot_messages(app.store);
  if (!found.ok()) {
    log::warn(unfinished_log_target, "reading unfinished replies", {{"error", found.error()}});
    return {};
  }
  std::erase_if(*found, is_command_card);
  return std::move(*found);
}

// Job id -> (chat id, bot id) of each turn that runs here.
using LocalTurns = std::map<std::string, std::pair<std::string, std::string>>;

// Cancels every turn that runs here.
LocalTurns cancel_local_turns(app::App& app) {
  LocalTurns turns;
  std::vector<CancellationToken> cancels;
  app.jobs.running_turns.with_lock([&](const std::map<std::string, RunningTurn>& running) {
    for (const auto& [job_id, turn] : running) {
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

void fail_replies_left_streaming(app::App& app) {
  const std::optional<std::string> device_id = identity::this_device_id(app);
  if (!device_id) return;
  const double started_at = app.command_runs.opened_at();
  for (chat::Message& message : streaming_replies(app)) {
    // Written since this process started: a live turn's own.
    if (message.created_at >= started_at) continue;
    const std::optional<roster::Bot> bot = roster::find_bot(app, std::get<chat::BotAuthor>(message.author).bot_id);
    if (!bot || bot->runner_id != *device_id) continue;
    store_failed(app, std::move(message), reply_left_unfinished_text);
  }
}

bool cancel_turns_on_quit(app::App& app) { return !cancel_local_turns(app).empty(); }

bool turns_run_here(app::App& app) {
  return app.jobs.running_turns.with_lock([](const std::map<std::string, RunningTurn>& running) {
    return std::any_of(running.begin(), running.end(), [](const auto& entry) { return !entry.second.runner_id; });
  });
}

void stop_turns_on_quit(app::App& app) {
  const LocalTurns turns = cancel_local_turns(app);
  if (turns.empty()) return;
  for (chat::Message& message : streaming_replies(app)) {
    const std::string& bot_id = std::get<chat::BotAuthor>(message.author).bot_id;
    const bool of_a_turn = std::any_of(turns.begin(), turns.end(), [&](const auto& turn) {
      return turn.second.first == message.chat_id && turn.second.second == bot_id;
    });
    if (of_a_turn) store_failed(app, std::move(message), chat::outcome_stopped_at_quit);
  }
  for (const auto& [job_id, turn] : turns) finish_job(app, job_id);
}

}  // namespace zelto::jobs
