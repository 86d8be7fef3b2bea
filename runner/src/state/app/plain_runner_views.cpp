/*
 * Answers the status snapshot's and roster event's questions about chats, routines and running
 * turns by forwarding each call, unchanged, to the free function of the same name. The app::
 * qualifier matters: an unqualified call would find the member itself first.
 */
#include "runner/src/state/app/plain_runner_views.hpp"

#include "runner/src/state/app/chat_messages.hpp"
#include "runner/src/state/app/routines.hpp"
#include "runner/src/state/app/turn_registry.hpp"

namespace zelto::app {

json::Value PlainRunnerViews::chat_view(App& app, const chat::Chat& chat) { return app::chat_view(app, chat); }

json::Value PlainRunnerViews::routine_view(App& app, const roster::Routine& routine) {
  return app::routine_view(app, routine);
}

std::vector<std::string> PlainRunnerViews::running_chat_ids(App& app) { return app::running_chat_ids(app); }

std::vector<roster::LiveTurn> PlainRunnerViews::running_turn_list(App& app) { return app::running_turn_list(app); }

void PlainRunnerViews::broadcast_running_turns(App& app) { app::broadcast_running_turns(app); }

}  // namespace zelto::app
