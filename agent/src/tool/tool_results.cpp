/*
 * Builds tool results in layers: the error builder starts from the plain text result and changes
 * only its details and flag.
 */
#include "agent/src/tool/tool_results.hpp"

#include <utility>

namespace zelto::agent {

ToolResult tool_result_text(std::string_view text) {
  ToolResult result;
  result.content.push_back(TextPart{SharedText(text)});
  return result;
}

ToolResult tool_result_from_string(std::string text) { return tool_result_text(text); }

ToolResult tool_error_result(std::string text) {
  ToolResult result = tool_result_text(text);
  result.details = json::Value(json::Object{});
  result.is_error = true;
  return result;
}

// Takes the result by value, so a caller can move one in and get it back without its content being
// copied.
ToolResult tool_result_with_details(ToolResult result, json::Value details) {
  result.details = std::move(details);
  return result;
}

std::string invalid_arguments_text(Error decoding_error) {
  return "Invalid arguments: " + decoding_error.full_text();
}

}  // namespace zelto::agent
