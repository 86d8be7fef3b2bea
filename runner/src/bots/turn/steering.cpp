/*
 * Passes a user's new message to the turn running in its chat, and builds the agent message that
 * carries such a message.
 */
#include "runner/src/bots/turn/steering.hpp"

#include "agent/src/messages/custom_kinds.hpp"
#include "runner/src/bots/permissions/permission_requests.hpp"
#include "runner/src/state/jobs/chat_turns.hpp"

namespace zelto::turn {

void steer_running_turn(app::App& app, const chat::Message& message) {
  if (!std::holds_alternative<chat::YouAuthor>(message.author)) return;
  if (!chat::is_complete(message.state)) return;
  // A chat without a registered queue skips only the push; its permission requests are cancelled
  // either way.
  if (auto steering = jobs::chat_turn_handle(app, message.chat_id)) steering->push(message);
  permissions::cancel_permission_requests(app, message.chat_id);
}

agent::CustomMessage steering_agent_message(const chat::Message& message) {
  return agent::steering_message(chat::write_message_value(message), message.created_at);
}

}  // namespace zelto::turn
