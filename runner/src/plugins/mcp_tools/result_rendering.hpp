// MCP content as the parts of a tool result: texts within one budget per
// rendering, images through the image intake, and a bracketed note in place
// of whatever the model cannot take. Rendering decodes Base64 and images:
// run it on the blocking pool.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "agent/src/messages/agent_message.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"

namespace zelto::mcp_tools {

// The text bytes one MCP result may put into the model's context; the
// truncation markers come on top.
inline constexpr std::size_t mcp_text_budget = 50'000;
inline constexpr std::string_view truncated_marker = "\n[truncated]";
inline constexpr std::string_view no_output_text = "(no output)";

// Appends `text` as one text part within the budget: whole while it fits,
// else the part of it that fits (cut before a character it would split)
// and the marker, and the marker alone once the budget is spent. `used`
// counts the bytes given out, markers included.
void push_text_part(std::vector<agent::ContentPart>& parts, std::size_t& used, std::string_view text);

// The parts of a `tools/call` result's `content`, in block order; with no
// block, its `structuredContent` pretty-printed (outside the budget) or
// "(no output)". Never fails.
std::vector<agent::ContentPart> render_tool_result(const json::Value& result);

// The parts of a decoded image, or the message of why it does not decode.
Result<std::vector<agent::ContentPart>> image_parts_from_base64(std::string_view base64);

// The JSON form of content parts: {"type": "text", "text"} and
// {"type": "image", "data", "mimeType"}.
json::Value content_parts_json(const std::vector<agent::ContentPart>& parts);

}  // namespace zelto::mcp_tools
