// The views of chats, routines and running turns that the status snapshot
// and the roster event place, built by the chat and turn machinery.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/src/json/value.hpp"
#include "runner/src/state/records/chat/chat.hpp"
#include "runner/src/state/records/roster/live_turn.hpp"
#include "runner/src/state/records/roster/routine.hpp"

namespace zelto::app {
class App;
}

namespace zelto::roster {

// Called without any lock of the App's held, except routine_view, which the
// roster event calls under the state lock (it must take none of its own).
class RunnerViews {
 public:
  virtual ~RunnerViews() = default;

  // The chat as the snapshot shows it, with its newest messages.
  virtual json::Value chat_view(app::App& app, const chat::Chat& chat, std::size_t& byte_budget) = 0;
  // The routine's object with its schedule text, next run and running flag.
  virtual json::Value routine_view(app::App& app, const roster::Routine& routine) = 0;
  // The chats with a turn running on this Runner or another.
  virtual std::vector<std::string> running_chat_ids(app::App& app) = 0;
  // The running turns as local clients see them.
  virtual std::vector<roster::LiveTurn> running_turn_list(app::App& app) = 0;
  // Announces job.started and job.finished for what changed since the last
  // announcement (nothing while the App is muted).
  virtual void broadcast_running_turns(app::App& app) = 0;
};

// The App's views.
RunnerViews& runner_views(const app::App& app);

}  // namespace zelto::roster
