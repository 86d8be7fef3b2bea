// Small helpers the MCP tool tests share.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/src/messages/agent_message.hpp"

namespace zelto::testing {

// A 1x1 PNG image.
inline constexpr std::string_view tiny_png_base64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

// The texts of the parts, "<image>" for each image part.
inline std::vector<std::string> part_texts(const std::vector<agent::ContentPart>& parts) {
  std::vector<std::string> texts;
  for (const agent::ContentPart& part : parts) {
    if (const auto* text = std::get_if<agent::TextPart>(&part)) {
      texts.push_back(text->text.str());
    } else {
      texts.emplace_back("<image>");
    }
  }
  return texts;
}

}  // namespace zelto::testing
