// A bot's scheduled prompt: what the bot is asked on each run, when it runs,
// an optional check script that runs first, whether it is switched on, and
// how its last run went. One compact text per row of the store's routines
// table and per element of the synced roster's `routines`.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"

namespace zelto::roster {

// The outcome words of a finished run. A word written by another Device is
// kept and shown as it stands, whatever it is.
inline constexpr std::string_view routine_outcome_sent = "sent";    // the reply was posted
inline constexpr std::string_view routine_outcome_pass = "pass";    // the bot had nothing new ("PASS")
inline constexpr std::string_view routine_outcome_error = "error";  // the run failed
// The one reason the system switches a routine off: the user has been away.
inline constexpr std::string_view routine_paused_away = "away";

struct Routine {
  // "rt-" and eight hexadecimal digits when made here; never changed after.
  std::string id;
  std::string bot_id;
  std::string name;
  std::string prompt;
  // Schedule text, kept unchanged even when no schedule grammar reads it
  // (such a routine is never due).
  std::string schedule;
  bool is_enabled = false;
  // Seconds since the Unix epoch with a fraction: when the routine was last
  // switched on or given a new schedule.
  double enabled_at = 0;
  // When the latest run started; absent until the first.
  std::optional<double> last_run_at;
  std::optional<std::string> last_outcome;
  // Present only while the system has switched the routine off.
  std::optional<std::string> paused_reason;
  // A script that decides before each due run whether and with what it
  // starts; absent for none.
  std::optional<std::string> check;
  double created_at = 0;
  // Who wrote the task, schedule and check last: a bot through its routines
  // tool, with the chat it wrote them in; both absent when the user did.
  // Auto-review shows a bot's routine as the bot's words, never as the
  // user's wish.
  std::optional<std::string> written_by_bot;
  std::optional<std::string> written_in_chat;
  // The bot that last switched the routine on or off, or set `enabled_at`
  // by making it or giving it a new schedule, through its routines tool;
  // absent when the user did. Only the user's own enabling is a sign that
  // they are around.
  std::optional<std::string> enabled_by_bot;

  friend bool operator==(const Routine&, const Routine&) = default;
};

// Who writes a routine's task: none for the user.
struct RoutineWriter {
  std::optional<std::string> bot_id;
  std::optional<std::string> chat_id;

  friend bool operator==(const RoutineWriter&, const RoutineWriter&) = default;
};

// Records the writer of the task on the routine.
inline void set_routine_writer(Routine& routine, const RoutineWriter& writer) {
  routine.written_by_bot = writer.bot_id;
  routine.written_in_chat = writer.bot_id ? writer.chat_id : std::nullopt;
}

}  // namespace zelto::roster

namespace zelto::json {
// This order fixes the writing and the array form. The optional members
// are left out when absent and read null as absent; the writers' three
// come last, so that a reader that knows only the first twelve skips them.
template <>
inline constexpr auto fields<roster::Routine> = record("Routine",
    field("id", &roster::Routine::id),
    field("bot_id", &roster::Routine::bot_id),
    field("name", &roster::Routine::name),
    field("prompt", &roster::Routine::prompt),
    field("schedule", &roster::Routine::schedule),
    field("is_enabled", &roster::Routine::is_enabled),
    field("enabled_at", &roster::Routine::enabled_at),
    field("last_run_at", &roster::Routine::last_run_at, omit_when_absent),
    field("last_outcome", &roster::Routine::last_outcome, omit_when_absent),
    field("paused_reason", &roster::Routine::paused_reason, omit_when_absent),
    field("check", &roster::Routine::check, omit_when_absent),
    field("created_at", &roster::Routine::created_at),
    field("written_by_bot", &roster::Routine::written_by_bot, omit_when_absent),
    field("written_in_chat", &roster::Routine::written_in_chat, omit_when_absent),
    field("enabled_by_bot", &roster::Routine::enabled_by_bot, omit_when_absent));
}  // namespace zelto::json

namespace zelto::roster {

// The member's place in declaration order (0 to 14), nullopt for a name the
// reader skips. Names are compared byte for byte; there are no aliases.
constexpr std::optional<std::size_t> match_routine_field(std::string_view name) {
  return json::match_field<Routine>(name);
}

// Compact text, members in declaration order.
void write_routine_json(std::string& out, const Routine& routine);
std::string routine_json(const Routine& routine);
// A value tree, the base of the routine views that local clients see.
json::Value write_routine_value(const Routine& routine);

// An object (a routine view's extra keys are skipped like any unknown key),
// or an array of the members in order, null allowed at 7 to 10 and the last
// three left out or null.
Result<Routine> read_routine_json(std::string_view text);

}  // namespace zelto::roster
