// The fixed texts of the notices that the system writes into chats (notice
// bodies, authored by the system).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zelto::chat {

// "Routine · {name}": opens a routine's run; the notice carries its id.
std::string routine_notice(std::string_view routine_name);

// Routines are paused after this many days without a message.
inline constexpr int routine_pause_days = 7;
// "Routines paused while you were away: {names}. Nobody has written in 7
// days, so they stopped …", in the bot's direct chat; names joined by ", ".
std::string routines_paused_notice(std::span<const std::string> routine_names);

// "Compacted {bot}'s context: {tokens} tokens summarized."
std::string compacted_notice(std::string_view bot_name, std::uint64_t tokens);
// "{creator} created {created} and added them to the chat."
std::string bot_created_notice(std::string_view creator_name, std::string_view created_name);
// "{bot} cannot run yet: {problem}. Connect {what} in Settings."
std::string cannot_run_yet_notice(std::string_view bot_name, std::string_view problem, std::string_view connect);
// "{bot} runs on {runner}, which is offline. This turn waits on the relay
// until it reconnects."
std::string runner_offline_notice(std::string_view bot_name, std::string_view runner_name);
// "{bot} runs on {runner}, but no relay is configured, so this turn cannot
// leave this Device."
std::string no_relay_notice(std::string_view bot_name, std::string_view runner_name);
// "{bot} is assigned to a Runner this Device does not know yet."
std::string unknown_runner_notice(std::string_view bot_name);
// "Could not address the job to {bot}: {error}"
std::string job_not_addressed_notice(std::string_view bot_name, std::string_view error);

}  // namespace zelto::chat
