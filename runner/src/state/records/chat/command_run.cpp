/*
 * Tells open command runs from ended ones and writes runs as JSON.
 */
#include "runner/src/state/records/chat/command_run.hpp"

namespace zelto::chat {

// An unknown state counts as over, so a new live state must be added here.
bool is_open_run_state(std::string_view state) {
  return state == run_state::waiting || state == run_state::running || state == run_state::checking ||
         state == run_state::asking;
}

void write_command_run_json(std::string& out, const CommandRun& run) { json::append_json(out, run); }

json::Value write_command_run_value(const CommandRun& run) { return json::to_value(run); }

}  // namespace zelto::chat
