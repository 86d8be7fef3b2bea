// Which of a plugin server's tools bots see, and which only read, by the
// patterns of the plugin's tool hints. A pattern is a whole tool name, or a
// prefix followed by one "*" at its end; a "*" anywhere else is an ordinary
// character. Names and patterns are compared byte for byte.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/value.hpp"
#include "runner/src/state/records/plugins/tool_hints.hpp"

namespace zelto::installed {

// "get_*" matches "get_issue" and "get_", "*" every name, "" only "".
bool tool_pattern_matches(std::string_view pattern, std::string_view name);

// Whether the tool is hidden: the first rule whose pattern is the name
// itself decides, else the first rule whose pattern matches it; with no
// such rule, a matching `hide` pattern hides it.
bool find_tool_rule(std::span<const plugins::ToolRule> exposure, std::span<const std::string> hide, std::string_view name);

// Whether a `readonly` pattern matches the name; `hide` and `exposure` play
// no part.
bool tool_is_read_only(const plugins::ToolHints& hints, std::string_view name);

// The MCP Tool objects that are not hidden, in their order. A tool's name
// is its `name` member ("" when it has none).
std::vector<json::Value> filter_tools_by_hints(const plugins::ToolHints& hints, std::span<const json::Value> tools);

}  // namespace zelto::installed
