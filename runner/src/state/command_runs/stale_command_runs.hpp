// The scan at `serve` start for the command cards a killed process left
// open.
#pragma once

namespace zelto::app {
class App;
}

namespace zelto::command_runs {


// At `serve` start: the open cards of this Runner's bots that no entry
// holds (a killed process left them) become "stopped", and their closed
// cards still stored `streaming` become `complete`. Blocking.
void close_stale_command_runs(app::App& app);

}  // namespace zelto::command_runs
