// One update of a command card, the only way a card changes: read, edit
// and store under the registry's card_lock, so two updates of one card never
// interleave.
#pragma once

#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include "runner/src/app/app.hpp"
#include "runner/src/app/chat_messages.hpp"
#include "runner/src/records/message.hpp"
#include "runner/src/records/tool_body.hpp"

namespace zelto::app {

// One card update: under card_lock, read the card, let `change` edit its
// tool body (which has a run) and store it when `change` says so. Gives
// whether the card was stored.
template <class Change>
bool update_card(App& app, std::string_view chat_id, std::string_view message_id, Change&& change) {
  std::lock_guard card(app.command_runs.card_lock);
  std::optional<chat::Message> message = read_transcript_message(app, chat_id, message_id);
  if (!message) return false;
  auto* body = std::get_if<chat::ToolBody>(&message->body);
  if (body == nullptr || !body->run) return false;
  if (!change(*body)) return false;
  return store_message(app, *message, true).ok();
}

}  // namespace zelto::app
