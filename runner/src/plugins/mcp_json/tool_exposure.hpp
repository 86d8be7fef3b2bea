// Which tools of an mcp.json server bots see: the entry's "toolExposure"
// object of tool name (or pattern) to exposure word, and its "exposure"
// word for every tool.
#pragma once

#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/plugins/mcp_json/ordered_json.hpp"
#include "runner/src/state/records/plugins/tool_hints.hpp"

namespace zelto::mcp_json {

inline constexpr std::string_view tool_exposure_not_object_text =
    "toolExposure is an object of tool names and exposures.";

// "hidden" hides; "codemode", "deferred", "codemode-deferred" and "direct"
// show. Anything else: "{label} is hidden, codemode, deferred, or direct.".
Result<bool> parse_exposure_word(const OrderedJson& value, std::string_view label);

// One rule per "toolExposure" member in order, then ("*", hidden) when
// "exposure" is "hidden". Only the first member of each name counts; a
// value that is no object has no rules.
Result<std::vector<plugins::ToolRule>> read_tool_rules(const OrderedJson& entry);

}  // namespace zelto::mcp_json
