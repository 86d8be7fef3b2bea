/*
 * Turns stored message parts into the JSON content blocks of the Messages format, and tells older
 * Claude models from newer ones by their id. Nothing here keeps state.
 */
#include "agent/src/providers/anthropic_blocks.hpp"

#include <array>
#include <string>

#include "base/src/text/ascii_case.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::agent {

bool is_legacy_claude_model(std::string_view model_id) {
  const std::string lowered = text::ascii_lowered(model_id);
  constexpr std::array<std::string_view, 5> kMarkers{"haiku", "-4-5", "-4-1", "-4-0", "claude-3"};
  // A marker counts wherever it stands in the id: "Claude-Sonnet-4-5" is lowered first and then
  // matches through "-4-5".
  for (const auto marker : kMarkers)
    if (lowered.find(marker) != std::string::npos) return true;
  return false;
}

json::Value anthropic_image_block(std::string_view data, std::string_view mime_type) {
  json::Object source;
  source.set("type", "base64");
  source.set("media_type", json::Value(mime_type));
  source.set("data", json::Value(data));
  json::Object block;
  block.set("type", "image");
  block.set("source", std::move(source));
  return block;
}

std::optional<json::Value> anthropic_content_block(const ContentPart& part) {
  if (const auto* image = std::get_if<ImagePart>(&part)) return anthropic_image_block(image->data, image->mime_type);
  const auto& text = std::get<TextPart>(part).text;
  // Trimming serves this test only: a text of two spaces gives no block, while " hi " keeps both
  // its spaces in the block.
  if (text::trim_unicode(text).empty()) return std::nullopt;
  json::Object block;
  block.set("type", "text");
  block.set("text", json::Value(text.view()));
  return block;
}

}  // namespace zelto::agent
