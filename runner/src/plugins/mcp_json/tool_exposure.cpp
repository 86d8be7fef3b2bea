/*
 * Reads the exposure members of an entry into an ordered list of hide-or-show rules. The first bad
 * word ends the reading with a message naming its member.
 */
#include "runner/src/plugins/mcp_json/tool_exposure.hpp"

#include <string>

namespace zelto::mcp_json {

Result<bool> parse_exposure_word(const OrderedJson& value, std::string_view label) {
  if (value.is_string()) {
    const std::string& word = value.as_string();
    if (word == "hidden") return true;
    if (word == "codemode" || word == "deferred" || word == "codemode-deferred" || word == "direct") return false;
  }
  return fail(std::string(label) + " is hidden, codemode, deferred, or direct.");
}

Result<std::vector<plugins::ToolRule>> read_tool_rules(const OrderedJson& entry) {
  std::vector<plugins::ToolRule> rules;
  if (!entry.is_object()) return rules;
  if (const OrderedJson* exposure = entry.find("toolExposure")) {
    if (!exposure->is_object()) return fail(std::string(tool_exposure_not_object_text));
    // The extra place is for the "*" rule that may follow.
    rules.reserve(exposure->members().size() + 1);
    for (const OrderedMember& member : exposure->members()) {
      const bool hidden = ZELTO_TRY(parse_exposure_word(member.value, "toolExposure." + member.name));
      rules.push_back({member.name, hidden});
    }
  }
  if (const OrderedJson* word = entry.find("exposure")) {
    // The word is checked even when it adds no rule. With "exposure" hidden and "toolExposure"
    // showing a tool "a", the result is ("a", false), ("*", true).
    if (ZELTO_TRY(parse_exposure_word(*word, "exposure"))) rules.push_back({"*", true});
  }
  return rules;
}

}  // namespace zelto::mcp_json
