// The tool cards of a turn: a `tool` message per tool call of the bot and
// per web search or page read the provider does itself, made when the call
// starts, following a script's calls while it runs, finished with a summary
// and the result, and stopped when the turn ends with it still running.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/value.hpp"
#include "agent/src/messages/agent_event.hpp"
#include "runner/src/bots/turn/turn_progress.hpp"
#include "runner/src/state/records/chat/message.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

inline constexpr std::string_view reading_the_web_text = "Reading the web…";
inline constexpr std::string_view searching_the_web_text = "Searching the web…";
// How much of a bash command a card keeps, and its previews' length.
inline constexpr std::size_t card_command_chars = 8000;
inline constexpr std::size_t card_preview_chars = 80;

void on_tool_start(TurnProgress& progress, const agent::agent_event::ToolExecutionStart& event);
void on_tool_update(TurnProgress& progress, const agent::agent_event::ToolExecutionUpdate& event);
// Whether on_tool_update may change a card for the update: only a script's
// card follows its calls, every other update leaves the chat as it is.
bool tool_update_may_change_card(const agent::agent_event::ToolExecutionUpdate& event);
void on_tool_end(TurnProgress& progress, const agent::agent_event::ToolExecutionEnd& event);
void on_server_tool_start(TurnProgress& progress, const agent::assistant_event::ServerToolStart& event);
void on_server_tool_end(TurnProgress& progress, const agent::assistant_event::ServerToolEnd& event);

// Stores a new card, or a script card's progress, without publishing it,
// then publishes its lighter sync copy.
void store_new_card(TurnProgress& progress, const chat::Message& message);

// Script cards, from the `calls` of a script result's details.
std::optional<std::string> latest_call_label(const ToolCatalogLabel& catalog, const json::Value& details);
std::optional<std::string> latest_command_description(const ToolCatalogLabel& catalog, const json::Value& details);
std::vector<std::string> script_tool_labels(const ToolCatalogLabel& catalog, const json::Value& details);
// "Ran a script", "The script failed", "Used {a}", "Used {a} and {b}",
// "Used {a} and {n-1} more".
std::string script_summary(const std::vector<std::string>& labels, bool failed);

// The argument `session_id` trimmed, when it is a string.
std::optional<std::string> requested_session_id(const json::Value& arguments);

// Takes every card out of the turn's list; those still running become
// "Stopped", a `bash` one's unstarted command is stopped; then this chat's
// and bot's live command sessions go to the user.
void stop_running_cards(TurnProgress& progress);

}  // namespace zelto::turn
