// A plugin's hints about its servers' tools: which only read, which bots do
// not see, and rules that hide or show tools by pattern. A pattern is a
// whole tool name, or a prefix with one "*" at its end (tool_rules.hpp
// matches them).
#pragma once

#include <string>
#include <vector>

#include "base/src/json/record.hpp"

namespace zelto::plugins {

struct ToolRule {
  std::string pattern;
  bool hidden = false;

  friend bool operator==(const ToolRule&, const ToolRule&) = default;
};

struct ToolHints {
  std::vector<std::string> readonly;  // patterns of tools that only read
  std::vector<std::string> hide;      // patterns of tools bots do not see
  std::vector<ToolRule> exposure;     // decide before `hide`

  bool empty() const { return readonly.empty() && hide.empty() && exposure.empty(); }

  friend bool operator==(const ToolHints&, const ToolHints&) = default;
};

}  // namespace zelto::plugins

namespace zelto::json {
template <>
inline constexpr auto fields<plugins::ToolRule> = record("ToolRule",
    field("pattern", &plugins::ToolRule::pattern),
    field("hidden", &plugins::ToolRule::hidden));
// Empty hints are written `{}`.
template <>
inline constexpr auto fields<plugins::ToolHints> = record("ToolHints",
    field("readonly", &plugins::ToolHints::readonly, defaulted, omit_when_empty),
    field("hide", &plugins::ToolHints::hide, defaulted, omit_when_empty),
    field("exposure", &plugins::ToolHints::exposure, defaulted, omit_when_empty));
}  // namespace zelto::json
