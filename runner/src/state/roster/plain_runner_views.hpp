// The views of chats, routines and running turns this build places in the
// status snapshot and the roster event (runner_views.hpp), built by the chat,
// routine and turn machinery.
#pragma once

#include <string>
#include <vector>

#include "base/src/json/value.hpp"
#include "runner/src/state/roster/runner_views.hpp"
#include "runner/src/state/records/chat/chat.hpp"
#include "runner/src/state/records/roster/live_turn.hpp"
#include "runner/src/state/records/roster/routine.hpp"

namespace zelto::app {
class App;
}

namespace zelto::roster {


// Chats with their newest messages (chat_view), routines with their
// schedule text and next run (routine_view), and the running turns of this
// Runner and of the online Devices, announced by what changed.
class PlainRunnerViews final : public RunnerViews {
 public:
  json::Value chat_view(app::App& app, const chat::Chat& chat, std::size_t& byte_budget) override;
  json::Value routine_view(app::App& app, const roster::Routine& routine) override;
  std::vector<std::string> running_chat_ids(app::App& app) override;
  std::vector<roster::LiveTurn> running_turn_list(app::App& app) override;
  void broadcast_running_turns(app::App& app) override;
};

}  // namespace zelto::roster
