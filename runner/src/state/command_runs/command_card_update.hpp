// One update of a command card, the only way a card changes: read, edit
// and store under the registry's card_lock, so two updates of one card never
// interleave.
#pragma once

#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/records/chat/command_run.hpp"
#include "runner/src/state/records/chat/message.hpp"
#include "runner/src/state/records/chat/tool_body.hpp"

namespace zelto::app {
class App;
}

namespace zelto::command_runs {

// Whether a command card is finished: its call's result is in, or its run
// is closed. A finished card is stored `complete`: the transcript leaves
// out cards still streaming, and the bot would never see the command again.
inline bool is_finished_card(const chat::ToolBody& body) {
  return !body.is_running || (body.run && !chat::is_open_run_state(body.run->state));
}

// One card update: under card_lock, read the card, let `change` edit its
// tool body (which has a run) and store it when `change` says so, complete
// once it is finished. Gives whether the card was stored.
template <class Change>
bool update_card(app::App& app, std::string_view chat_id, std::string_view message_id, Change&& change) {
  std::lock_guard card(app.command_runs.card_lock);
  std::optional<chat::Message> message = roster::read_transcript_message(app, chat_id, message_id);
  if (!message) return false;
  auto* body = std::get_if<chat::ToolBody>(&message->body);
  if (body == nullptr || !body->run) return false;
  if (!change(*body)) return false;
  if (is_finished_card(*body)) message->state = chat::CompleteState{};
  return roster::store_message(app, *message, true).ok();
}

}  // namespace zelto::command_runs
