/*
 * Goes through the stored command cards and closes those that no running command stands behind. A
 * card must predate this process, have a bot of this device as author and match no entry. It then
 * meets two steps that the run state keeps apart: complete_finished_card acts on a closed run, the
 * update_card callback on an open one.
 */
#include "runner/src/state/command_runs/stale_command_runs.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/src/base/log.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/command_runs/command_card_update.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/store/message_reads.hpp"
#include "runner/src/state/records/chat/card_texts.hpp"

namespace zelto::command_runs {
namespace {

using Entries = std::vector<CommandRunEntry>;

constexpr std::string_view log_target = "zelto::shell";

// Earlier versions left finished cards `streaming`; such a card of an
// earlier process is set `complete` once, its call being over as well.
void complete_finished_card(app::App& app, const chat::Message& found) {
  if (!std::holds_alternative<chat::StreamingState>(found.state)) return;
  std::lock_guard card(app.command_runs.card_lock);
  // The scanned copy may be out of date by now, so the card is read again under the lock, and only
  // this fresh copy is tested, changed and stored.
  std::optional<chat::Message> message = roster::read_transcript_message(app, found.chat_id, found.id);
  if (!message || !std::holds_alternative<chat::StreamingState>(message->state)) return;
  auto* body = std::get_if<chat::ToolBody>(&message->body);
  if (body == nullptr || !body->run || chat::is_open_run_state(body->run->state)) return;
  body->is_running = false;
  message->state = chat::CompleteState{};
  if (const Status stored = roster::store_message(app, *message, true); !stored.ok())
    log::warn(log_target, "completing a finished command card", {{"error", stored.error()}});
}

}  // namespace

void close_stale_command_runs(app::App& app) {
  const std::optional<std::string> device_id = identity::this_device_id(app);
  // Without a device id no bot can be matched to this Runner, so all cards are left alone.
  if (!device_id) return;
  auto messages = store::read_command_run_messages(app.store);
  if (!messages.ok()) {
    log::warn(log_target, "reading command cards", {{"error", messages.error()}});
    return;
  }
  // With a start at 1000.0, a card created at 999.9 is examined and one created at 1000.0 is
  // skipped.
  const double started_at = app.command_runs.opened_at();
  for (const chat::Message& found : *messages) {
    // A card written since this process started belongs to a live turn.
    if (found.created_at >= started_at) continue;
    const auto* author = std::get_if<chat::BotAuthor>(&found.author);
    if (author == nullptr) continue;
    const std::optional<roster::Bot> bot = roster::find_bot(app, author->bot_id);
    if (!bot || bot->runner_id != *device_id) continue;
    // The entries lock covers only this search and is released before a card is written.
    const bool held = app.command_runs.entries.with_lock([&](const Entries& entries) {
      return std::any_of(entries.begin(), entries.end(),
                         [&](const CommandRunEntry& entry) { return entry.message_id == found.id; });
    });
    if (held) continue;
    complete_finished_card(app, found);
    update_card(app, found.chat_id, found.id, [](chat::ToolBody& body) {
      chat::CommandRun& run = *body.run;
      // A closed run keeps its outcome and summary: the callback returns before it changes a
      // field.
      if (!chat::is_open_run_state(run.state)) return false;
      run.state = std::string(chat::run_state::stopped);
      run.prompt.reset();
      run.outcome = std::string(chat::outcome_stopped_at_quit);
      body.summary = std::string(chat::outcome_stopped_at_quit);
      body.is_running = false;
      return true;
    });
  }
}

}  // namespace zelto::command_runs
