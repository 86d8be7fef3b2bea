/*
 * Builds the sentences of system notices by formatting the caller's names, counts and error texts
 * into fixed wording. Arguments go in as given, so an empty name leaves a gap in the sentence. The
 * functions share no state and may be called in any order.
 */
#include "runner/src/state/records/chat/notice_texts.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zelto::chat {

std::string routine_notice(std::string_view routine_name) { return fmt::format("Routine \u00b7 {}", routine_name); }

std::string routines_paused_notice(std::span<const std::string> routine_names) {
  // Names "A" and "B" come out as "A, B"; an empty span leaves nothing between the colon and the
  // full stop. The day count is taken from routine_pause_days, so the text follows that constant.
  return fmt::format(
      "Routines paused while you were away: {}. Nobody has written in {} days, so they stopped to avoid wasted "
      "spend. Turn them back on from this chat's inspector, or ask here.",
      fmt::join(routine_names, ", "), routine_pause_days);
}

std::string compacted_notice(std::string_view bot_name, std::uint64_t tokens) {
  return fmt::format("Compacted {}'s context: {} tokens summarized.", bot_name, tokens);
}

std::string bot_created_notice(std::string_view creator_name, std::string_view created_name) {
  return fmt::format("{} created {} and added them to the chat.", creator_name, created_name);
}

std::string cannot_run_yet_notice(std::string_view bot_name, std::string_view problem, std::string_view connect) {
  // The full stop after `problem` is added here, so a problem that ends in one shows two.
  return fmt::format("{} cannot run yet: {}. Connect {} in Settings.", bot_name, problem, connect);
}

std::string runner_offline_notice(std::string_view bot_name, std::string_view runner_name) {
  return fmt::format("{} runs on {}, which is offline. This turn waits on the relay until it reconnects.", bot_name,
                     runner_name);
}

std::string no_relay_notice(std::string_view bot_name, std::string_view runner_name) {
  return fmt::format("{} runs on {}, but no relay is configured, so this turn cannot leave this Device.", bot_name,
                     runner_name);
}

std::string unknown_runner_notice(std::string_view bot_name) {
  return fmt::format("{} is assigned to a Runner this Device does not know yet.", bot_name);
}

std::string job_not_addressed_notice(std::string_view bot_name, std::string_view error) {
  // No full stop is added after the error, so the notice ends just as the error text does.
  return fmt::format("Could not address the job to {}: {}", bot_name, error);
}

}  // namespace zelto::chat
