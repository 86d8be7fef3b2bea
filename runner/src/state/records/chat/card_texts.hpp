// The fixed texts that tool and permission cards carry, in one place so that
// every writer of a card (the turn, the command runs, the runner tools, the
// sign-in) writes the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelto::chat {

// ---- How a command run ended (`outcome`) -----------------------------------

inline constexpr std::string_view outcome_nobody_to_ask = "Needs your permission, and nobody was here to give it";
// "Command exited with code {code}"
std::string outcome_exited(std::int32_t code);
// "Command terminated by signal {signal}"
std::string outcome_signaled(std::int32_t signal);
// The user stopped it from its card, or its turn ended while it ran.
inline constexpr std::string_view outcome_stopped = "Stopped";
// The reasons with which the Runner stops a command's session.
inline constexpr std::string_view outcome_stopped_at_quit = "Stopped when Zelto quit";
inline constexpr std::string_view outcome_stopped_by_deletion = "Stopped: its chat or bot was deleted";
// "Stopped to make room for a newer command ({limit} at most)"
std::string outcome_stopped_for_newer(std::size_t limit);

// ---- Tool card captions (`summary`) ----------------------------------------

// How a card names its tool: "a script" for `codemode`, else the tool's name.
std::string_view tool_label(std::string_view tool_name);
// "Running {label}…", while the call runs.
std::string caption_running_tool(std::string_view tool_name);
// "{label} finished" and "{label} failed", when the call has ended.
std::string caption_tool_finished(std::string_view tool_name);
std::string caption_tool_failed(std::string_view tool_name);
// A bash card while its command's session is followed.
inline constexpr std::string_view caption_running = "Running";
inline constexpr std::string_view caption_waiting_for_input = "Waiting for input";

// ---- Permission and sign-in cards ------------------------------------------

// "Your rule: {rule}": the `reason` when the user's own auto-review rule asks
// first.
std::string reason_your_rule(std::string_view rule);
// "Sign in to {plugin} on {device}.", a sign-in card waiting for the user.
std::string sign_in_pending_summary(std::string_view plugin_name, std::string_view device_name);
// "Finish signing in in the browser on {device}."
std::string sign_in_browser_summary(std::string_view device_name);
// A device-code sign-in before it has its code.
inline constexpr std::string_view sign_in_getting_code_summary = "Getting a code…";
// "Enter the code {code} at {address}."
std::string sign_in_enter_code_summary(std::string_view user_code, std::string_view address);
// "Signed in to {plugin}."
std::string sign_in_connected_summary(std::string_view plugin_name);
// "Sign-in failed: {error}"
std::string sign_in_failed_summary(std::string_view error);

// The Device names shown when the Device is not known: on shell cards (this
// Device) and on sign-in cards (the Device the plugin runs on).
inline constexpr std::string_view this_runner = "this Runner";
inline constexpr std::string_view its_runner = "its Runner";

}  // namespace zelto::chat
