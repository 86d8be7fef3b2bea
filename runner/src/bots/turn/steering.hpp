// A user's message that arrives while a bot's turn runs in its chat: it is
// queued for that turn's agent, and it supersedes the chat's unanswered
// permission requests.
#pragma once

#include "agent/src/messages/agent_message.hpp"
#include "runner/src/state/records/chat/message.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

// For a complete message of the user: queued on the steering queue the
// chat's running turn registered (direct-chat turns only), then the chat's
// pending permission requests are cancelled. Any other message changes
// nothing.
void steer_running_turn(app::App& app, const chat::Message& message);

// The custom "zelto_steering" message that carries a queued message to the
// agent: its JSON, stamped with its `created_at` in milliseconds.
agent::CustomMessage steering_agent_message(const chat::Message& message);

}  // namespace zelto::turn
