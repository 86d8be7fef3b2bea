/*
 * Decides by name patterns which tools are hidden and which only read. filter_tools_by_hints takes
 * each tool's name and asks find_tool_rule, where exposure rules come before the hide list; the
 * read-only question is answered separately from its own patterns.
 */
#include "runner/src/plugins/installed/tool_rules.hpp"

#include <algorithm>

namespace zelto::installed {
namespace {

// A missing name and one that is not text both become "", which the pattern "*" still matches.
std::string_view tool_name(const json::Value& tool) {
  const json::Value* name = tool.find("name");
  return name && name->is_string() ? std::string_view(name->as_string()) : std::string_view();
}

}  // namespace

bool tool_pattern_matches(std::string_view pattern, std::string_view name) {
  if (!pattern.empty() && pattern.back() == '*') return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return name == pattern;
}

// With the rules "get_*" hidden and then "get_issue" not hidden, "get_issue" is shown because the
// exact pass runs first, while "get_user" is hidden. A rule that does not hide also ends the
// search, so it keeps a tool visible even when a `hide` pattern matches it.
bool find_tool_rule(std::span<const plugins::ToolRule> exposure, std::span<const std::string> hide, std::string_view name) {
  const auto exact = std::find_if(exposure.begin(), exposure.end(),
                                  [&](const plugins::ToolRule& rule) { return rule.pattern == name; });
  if (exact != exposure.end()) return exact->hidden;
  const auto matching = std::find_if(exposure.begin(), exposure.end(),
                                     [&](const plugins::ToolRule& rule) { return tool_pattern_matches(rule.pattern, name); });
  if (matching != exposure.end()) return matching->hidden;
  return std::any_of(hide.begin(), hide.end(),
                     [&](const std::string& pattern) { return tool_pattern_matches(pattern, name); });
}

bool tool_is_read_only(const plugins::ToolHints& hints, std::string_view name) {
  return std::any_of(hints.readonly.begin(), hints.readonly.end(),
                     [&](const std::string& pattern) { return tool_pattern_matches(pattern, name); });
}

std::vector<json::Value> filter_tools_by_hints(const plugins::ToolHints& hints, std::span<const json::Value> tools) {
  std::vector<json::Value> shown;
  for (const json::Value& tool : tools) {
    if (!find_tool_rule(hints.exposure, hints.hide, tool_name(tool))) shown.push_back(tool);
  }
  return shown;
}

}  // namespace zelto::installed
