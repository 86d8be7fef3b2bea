// Small pieces of the Anthropic Messages format that do not depend on the
// provider object: the legacy-model test and the content blocks.
#pragma once

#include <optional>
#include <string_view>

#include "base/src/json/value.hpp"
#include "agent/src/messages/agent_message.hpp"

namespace zelto::agent {

// Whether the model id names an older Claude model: its ASCII-lower-cased form
// holds "haiku", "-4-5", "-4-1", "-4-0" or "claude-3". Such models get the
// older server tool versions and, when the catalog does not know them, the
// budget form of extended thinking.
bool is_legacy_claude_model(std::string_view model_id);

// {"type": "image", "source": {"type": "base64", "media_type": mime_type,
// "data": data}}
json::Value anthropic_image_block(std::string_view data, std::string_view mime_type);

// The block of one content part: a text block (text unchanged), an image
// block, or none for a text that is empty or only white space.
std::optional<json::Value> anthropic_content_block(const ContentPart& part);

}  // namespace zelto::agent
