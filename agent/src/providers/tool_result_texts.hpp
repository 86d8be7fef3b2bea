// How requests put content parts into text: the texts of a message joined,
// what a tool message says when its images travel elsewhere or it is empty,
// and the caption above images moved out of tool results.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/messages/agent_message.hpp"

namespace zelto::agent {

inline constexpr std::string_view kSeeAttachedImage = "(see attached image)";
inline constexpr std::string_view kNoToolOutput = "(no tool output)";

// "Images from the {tool_name} tool result:"
inline std::string tool_images_caption(std::string_view tool_name) {
  std::string caption = "Images from the ";
  caption.append(tool_name).append(" tool result:");
  return caption;
}

// The texts of `parts` joined with "\n"; images add nothing ("" for none).
inline std::string joined_texts(const std::vector<ContentPart>& parts) {
  std::string joined;
  bool first = true;
  for (const auto& part : parts) {
    const auto* text = std::get_if<TextPart>(&part);
    if (!text) continue;
    if (!first) joined += '\n';
    joined += text->text.view();
    first = false;
  }
  return joined;
}

inline bool has_image(const std::vector<ContentPart>& parts) {
  return std::any_of(parts.begin(), parts.end(), [](const ContentPart& part) { return std::holds_alternative<ImagePart>(part); });
}

}  // namespace zelto::agent
