/*
 * Builds the card texts that hold a value, such as a tool name, a limit or an error. Exit and
 * signal outcomes are worded by the agent's `command_outcome_text`, the others here. The tool
 * captions call `tool_label` themselves, so callers pass the raw tool name.
 */
#include "runner/src/state/records/chat/card_texts.hpp"

#include <fmt/format.h>

#include "agent/src/tools/command_outcome.hpp"

namespace zelto::chat {

std::string outcome_exited(std::int32_t code) { return agent::command_outcome_text(agent::CommandExited{code}); }

// The wrapper type picks the wording: both numbers are a plain int32, and only `CommandSignaled`
// marks this one as a signal.
std::string outcome_signaled(std::int32_t signal) {
  return agent::command_outcome_text(agent::CommandSignaled{signal});
}

std::string outcome_stopped_for_newer(std::size_t limit) {
  return fmt::format("Stopped to make room for a newer command ({} at most)", limit);
}

// Returns a view of a literal or of the caller's own text, so the result must not outlive what
// `tool_name` points to.
std::string_view tool_label(std::string_view tool_name) {
  return tool_name == "codemode" ? std::string_view("a script") : tool_name;
}

std::string caption_running_tool(std::string_view tool_name) {
  return fmt::format("Running {}\u2026", tool_label(tool_name));
}

// "codemode" gives "a script finished", "bash" gives "bash finished".
std::string caption_tool_finished(std::string_view tool_name) {
  return fmt::format("{} finished", tool_label(tool_name));
}

std::string caption_tool_failed(std::string_view tool_name) { return fmt::format("{} failed", tool_label(tool_name)); }

std::string reason_your_rule(std::string_view rule) { return fmt::format("Your rule: {}", rule); }

std::string sign_in_pending_summary(std::string_view plugin_name, std::string_view device_name) {
  return fmt::format("Sign in to {} on {}.", plugin_name, device_name);
}

std::string sign_in_browser_summary(std::string_view device_name) {
  return fmt::format("Finish signing in in the browser on {}.", device_name);
}

std::string sign_in_enter_code_summary(std::string_view user_code, std::string_view address) {
  return fmt::format("Enter the code {} at {}.", user_code, address);
}

std::string sign_in_connected_summary(std::string_view plugin_name) {
  return fmt::format("Signed in to {}.", plugin_name);
}

// The error goes in as given, with no full stop added.
std::string sign_in_failed_summary(std::string_view error) { return fmt::format("Sign-in failed: {}", error); }

}  // namespace zelto::chat
