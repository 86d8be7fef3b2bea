// The views of chats, routines and running turns this build places in the
// status snapshot and the roster event (runner_views.hpp), built by the chat,
// routine and turn machinery.
#pragma once

#include <string>
#include <vector>

#include "base/src/json/value.hpp"
#include "runner/src/state/app/runner_views.hpp"
#include "runner/src/state/records/chat.hpp"
#include "runner/src/state/records/live_turn.hpp"
#include "runner/src/state/records/routine.hpp"

namespace zelto::app {

class App;

// Chats with their newest messages (chat_view), routines with their
// schedule text and next run (routine_view), and the running turns of this
// Runner and of the online Devices, announced by what changed.
class PlainRunnerViews final : public RunnerViews {
 public:
  json::Value chat_view(App& app, const chat::Chat& chat) override;
  json::Value routine_view(App& app, const roster::Routine& routine) override;
  std::vector<std::string> running_chat_ids(App& app) override;
  std::vector<roster::LiveTurn> running_turn_list(App& app) override;
  void broadcast_running_turns(App& app) override;
};

}  // namespace zelto::app
