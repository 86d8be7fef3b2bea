// The shell command that a `bash` tool card shows: its review, the user's
// permission, the session it runs in, its last lines of output and how it
// ended. It lives only inside a tool body (tool_body.hpp).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/json/record.hpp"
#include "base/src/json/value.hpp"

namespace zelto::chat {

struct CommandRun {
  std::optional<std::string> session_id;  // set once the command has started
  std::string command;                    // at most its first 8000 characters
  // Any text is kept; run_state below lists the words the Runner writes.
  std::string state;
  std::optional<std::string> prompt;  // the line it waits on, while "waiting"
  bool handed_over = false;           // left to the user; never false again
  std::optional<std::string> output;  // the last lines, at most 20
  std::optional<std::string> outcome;  // how it ended (card_texts.hpp)
  std::optional<std::string> device;   // the Device that runs it
  std::optional<std::string> reason;   // why the user is asked
  std::optional<std::string> rule;     // the rule an "always" answer adds
  std::optional<std::string> decision;  // run_decision below

  friend bool operator==(const CommandRun&, const CommandRun&) = default;
};

// The states that the Runner writes.
namespace run_state {
inline constexpr std::string_view checking = "checking";    // under review
inline constexpr std::string_view asking = "asking";        // waits for the user's permission
inline constexpr std::string_view running = "running";      // runs, or is about to
inline constexpr std::string_view waiting = "waiting";      // runs and seems to wait for input
inline constexpr std::string_view exited = "exited";        // ended well or by a signal
inline constexpr std::string_view failed = "failed";        // ended with a failure
inline constexpr std::string_view stopped = "stopped";      // stopped by the user or the Runner
inline constexpr std::string_view denied = "denied";        // not allowed, or nobody to ask
inline constexpr std::string_view expired = "expired";      // nobody answered in time
inline constexpr std::string_view dismissed = "dismissed";  // the user wrote instead of answering
inline constexpr std::array<std::string_view, 10> all = {checking, asking,  running, waiting, exited,
                                                         failed,   stopped, denied,  expired, dismissed};
}  // namespace run_state

// The answers to a run's permission request.
namespace run_decision {
inline constexpr std::string_view allowed = "allowed";  // this once
inline constexpr std::string_view always = "always";    // and add `rule` to the auto-review rules
inline constexpr std::string_view denied = "denied";
inline constexpr std::string_view expired = "expired";
inline constexpr std::string_view dismissed = "dismissed";
inline constexpr std::array<std::string_view, 5> all = {allowed, always, denied, expired, dismissed};
}  // namespace run_decision

// Whether the command still lives: "waiting", "running", "checking" or
// "asking", compared exactly. Every other state means it is over.
bool is_open_run_state(std::string_view state);

}  // namespace zelto::chat

namespace zelto::json {
template <>
inline constexpr auto fields<chat::CommandRun> = record("CommandRun",
    field("session_id", &chat::CommandRun::session_id),
    field("command", &chat::CommandRun::command, defaulted),
    field("state", &chat::CommandRun::state),
    field("prompt", &chat::CommandRun::prompt),
    field("handed_over", &chat::CommandRun::handed_over, defaulted, omit_when_false),
    field("output", &chat::CommandRun::output),
    field("outcome", &chat::CommandRun::outcome),
    field("device", &chat::CommandRun::device),
    field("reason", &chat::CommandRun::reason),
    field("rule", &chat::CommandRun::rule),
    field("decision", &chat::CommandRun::decision));
}  // namespace zelto::json

namespace zelto::chat {

// Compact text in declaration order; `command` and `state` always, the
// rest only when present (`handed_over` only when true).
void write_command_run_json(std::string& out, const CommandRun& run);
json::Value write_command_run_value(const CommandRun& run);

}  // namespace zelto::chat
