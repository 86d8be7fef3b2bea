// Small helpers the MCP tool tests share.
#pragma once

#include <initializer_list>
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

// Whether one of the log lines holds every piece.
inline bool has_line_with(const std::vector<std::string>& lines, std::initializer_list<std::string_view> pieces) {
  for (const std::string& line : lines) {
    bool all = true;
    for (std::string_view piece : pieces) all = all && line.find(piece) != std::string::npos;
    if (all) return true;
  }
  return false;
}

// The log lines that hold `secret`: none, where secrets stay out of logs.
inline std::vector<std::string> lines_with(const std::vector<std::string>& lines, std::string_view secret) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (line.find(secret) != std::string::npos) found.push_back(line);
  }
  return found;
}

}  // namespace zelto::testing
