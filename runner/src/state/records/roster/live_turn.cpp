/*
 * Converts activities, single turns and lists of turns to and from JSON text through the generic
 * JSON layer, which works from the `fields` records declared beside the types. The list writer is
 * the exception: it takes a span and drives the Writer itself, turn by turn.
 */
#include "runner/src/state/records/roster/live_turn.hpp"

namespace zelto::roster {

void write_job_activity_json(std::string& out, const JobActivity& activity) { json::append_json(out, activity); }

std::string job_activity_json(const JobActivity& activity) { return json::to_json(activity); }

// The optional sits inside the Result, so a successful read can still hold no activity; callers
// check both layers.
Result<std::optional<JobActivity>> read_job_activity_json(std::string_view text) {
  return json::from_json<std::optional<JobActivity>>(text);
}

void write_live_turn_json(std::string& out, const LiveTurn& turn) { json::append_json(out, turn); }

std::string live_turn_json(const LiveTurn& turn) { return json::to_json(turn); }

Result<LiveTurn> read_live_turn_json(std::string_view text) { return json::from_json<LiveTurn>(text); }

void write_live_turns_json(std::string& out, std::span<const LiveTurn> turns) {
  json::Writer w(out);
  w.begin_array();
  for (const LiveTurn& turn : turns) json::write_json(w, turn);
  w.end_array();
}

std::string live_turns_json(std::span<const LiveTurn> turns) {
  std::string out;
  write_live_turns_json(out, turns);
  return out;
}

Result<std::vector<LiveTurn>> read_live_turns_json(std::string_view text) {
  return json::from_json<std::vector<LiveTurn>>(text);
}

}  // namespace zelto::roster
