// Small operations the turn and the runner tools share: how a chat is named
// in texts, the JSON records list_teammates and search_plugins return, the
// routine lines of the routines tool, plugin lookups, and reading messages
// and tool-list entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/json/value.hpp"
#include "agent/src/messages/agent_message.hpp"
#include "runner/src/state/records/roster/bot.hpp"
#include "runner/src/state/records/chat/chat.hpp"
#include "runner/src/state/records/roster/job.hpp"
#include "runner/src/state/records/roster/plugin_status.hpp"
#include "runner/src/state/records/roster/routine.hpp"

namespace zelto::app {
class App;
}

namespace zelto::runner_tools {

inline constexpr std::string_view direct_chat_place = "your chat with the user";
inline constexpr std::string_view unassigned_runner = "unassigned";
inline constexpr std::string_view default_thinking = "default";

// A group: group "{trimmed title}", or group "{bot names, ", "}" when the
// title is blank (an id no bot has stands as itself). Any other chat: "your
// chat with the user".
std::string describe_chat_place(app::App& app, const chat::Chat& chat);

// {id, name, description, runner, provider, model, thinking, online,
// in_this_chat} (keys in byte order as written).
json::Value teammate_record(app::App& app, const std::optional<chat::Chat>& chat, const roster::Bot& bot);

// A marketplace plugin as the search reads it: the manifest's id, name and
// description, and whether any of its servers carries a sign-in.
struct MarketplacePlugin {
  std::string id;
  std::string name;
  std::string description;
  bool any_server_signs_in = false;
};

// {id, name, description, installed_here, status, signs_in}: installed_here
// only for an installed plugin that did not come from mcp.json; status its
// state then, else null.
json::Value marketplace_plugin_record(const std::vector<roster::PluginStatus>& installed,
                                      const MarketplacePlugin& plugin);

// "{name} · {schedule in words} · {status}": the status "next run {when}",
// "next check {when}" for a routine with a check, or "paused" when nothing
// is due.
std::string describe_routine_line(app::App& app, std::int64_t now, const roster::Routine& routine);

// One text per routine, in order: "- {routine line}\n  Task: {prompt}",
// then "\n  Check:" and each check line after "\n    " for a routine with a
// check.
std::vector<std::string> describe_routines(app::App& app, const std::vector<roster::Routine>& routines,
                                           std::int64_t now);

// The first plugin whose lower-cased id equals the lower-cased query, else
// the first whose lower-cased name does (full Unicode lower case).
std::optional<roster::PluginStatus> find_installed_plugin(const std::vector<roster::PluginStatus>& installed,
                                                          std::string_view query);

struct TemplatePluginSplit {
  std::vector<roster::SetupPlugin> installed_here;
  std::vector<roster::SetupPlugin> missing;
};
// Template plugins by whether an installed plugin has their id; both keep
// the template's order.
TemplatePluginSplit split_template_plugins(const std::vector<roster::PluginStatus>& installed,
                                           const std::vector<roster::SetupPlugin>& plugins);

// The text blocks of the message, in order, borrowed from it.
std::vector<std::string_view> collect_text_parts(const agent::AgentMessage& message);

// (name, status) of a tool-list entry whose `name` is a string; status ""
// when missing or not a string. None otherwise.
std::optional<std::pair<std::string, std::string>> read_name_status(const json::Value& entry);

}  // namespace zelto::runner_tools
