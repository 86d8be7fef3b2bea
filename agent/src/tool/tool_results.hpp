// Builders of the results tools give.
#pragma once

#include <string>
#include <string_view>

#include "base/src/base/error.hpp"
#include "base/src/json/value.hpp"
#include "agent/src/messages/tool_result.hpp"

namespace zelto::agent {

// One Text part holding the text (also when it is empty); details null, no
// structured output, neither flag set.
ToolResult tool_result_text(std::string_view text);
ToolResult tool_result_from_string(std::string text);

// The result the loop makes of every error outcome: one Text part, details
// an empty object, is_error set, terminate clear.
ToolResult tool_error_result(std::string text);

// The same result with its details replaced.
ToolResult tool_result_with_details(ToolResult result, json::Value details);

// "Invalid arguments: " and the text of the error a record reader gave for
// a tool's arguments.
std::string invalid_arguments_text(Error decoding_error);

}  // namespace zelto::agent
