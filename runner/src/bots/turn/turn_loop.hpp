// A turn's agent loop over its input. The listener writes what the agent
// does into the chat through the turn's progress; in a direct chat the
// steering queue is registered with the chat for the loop's time. A context
// that overflows, with compaction on, compacts the whole transcript and
// runs once more over the rebuilt input.
#pragma once

#include "base/src/base/async/task.hpp"
#include "runner/src/bots/turn/turn_progress.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

struct TurnSetup;
struct TurnInput;
struct TurnDependencies;

// Runs the loop; true when its last run refused the input. `setup.chat`
// and `input` are then those of the last run. A cancelled turn stops its
// own bot's command runs in the chat before this returns.
Task<bool> run_turn_loop(app::App& app, TurnSetup& setup, TurnInput& input, const SharedTurnProgress& progress,
                         const TurnDependencies& dependencies);

}  // namespace zelto::turn
