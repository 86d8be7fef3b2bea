/*
 * Forwards each view request to the free functions of the roster and jobs namespaces, keeping no
 * state of its own.
 */
#include "runner/src/state/roster/plain_runner_views.hpp"

#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/src/state/jobs/turn_registry.hpp"

namespace zelto::roster {

json::Value PlainRunnerViews::chat_view(app::App& app, const chat::Chat& chat, std::size_t& byte_budget) {
  // The roster:: qualifier is needed: a bare chat_view would find this method first and call
  // itself without end. The same holds for the other forwards.
  return roster::chat_view(app, chat, byte_budget);
}

json::Value PlainRunnerViews::routine_view(app::App& app, const roster::Routine& routine) {
  return roster::routine_view(app, routine);
}

std::vector<std::string> PlainRunnerViews::running_chat_ids(app::App& app) { return jobs::running_chat_ids(app); }

std::vector<roster::LiveTurn> PlainRunnerViews::running_turn_list(app::App& app) { return jobs::running_turn_list(app); }

void PlainRunnerViews::broadcast_running_turns(app::App& app) { jobs::broadcast_running_turns(app); }

}  // namespace zelto::roster
