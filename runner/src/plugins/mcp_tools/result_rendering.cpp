/*
 * Walks the blocks of an MCP result and turns each into content parts, choosing by the block's
 * type. Text and bracketed notes go through one function that charges them to a byte count the
 * caller carries from block to block, while images are added without being charged. A block that
 * cannot be shown becomes a note, so one bad block does not stop the rest. The finished parts can
 * also be written out as JSON.
 */
#include "runner/src/plugins/mcp_tools/result_rendering.hpp"

#include <fmt/format.h>

#include <string>

#include "agent/src/codemode/script_images.hpp"
#include "base/src/json/write.hpp"

namespace zelto::mcp_tools {

namespace {

// The longest prefix of at most `limit` bytes that splits no UTF-8
// sequence.
std::string_view utf8_cut(std::string_view text, std::size_t limit) {
  // This also keeps the loop below in bounds: past this line, limit is a valid index into the
  // text.
  if (limit >= text.size()) return text;
  // The byte at the cut is the first one dropped. While it is a continuation byte the cut moves
  // back, so "é" (C3 A9) with a limit of 1 is cut to nothing instead of half a character.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string_view text_or(const json::Value& value, std::string_view key, std::string_view fallback) {
  const json::Value* member = value.find(key);
  return member != nullptr && member->is_string() ? std::string_view(member->as_string()) : fallback;
}

bool is_image_mime(std::string_view mime) { return mime.size() >= 6 && mime.starts_with("image/"); }

void append_parts(std::vector<agent::ContentPart>& parts, std::vector<agent::ContentPart> more) {
  for (agent::ContentPart& part : more) parts.push_back(std::move(part));
}

void render_resource_block(std::vector<agent::ContentPart>& parts, std::size_t& used, const json::Value& block) {
  // Lets a block without a resource take the same path as one with an empty resource, ending in a
  // note with an empty uri.
  static const json::Value no_contents;
  const json::Value* found = block.find("resource");
  const json::Value& contents = found != nullptr ? *found : no_contents;
  if (const json::Value* text = contents.find("text"); text != nullptr && text->is_string()) {
    push_text_part(parts, used, text->as_string());
    return;
  }
  const std::string_view uri = text_or(contents, "uri", "");
  const std::string_view mime = text_or(contents, "mimeType", "binary data");
  // The mime decides whether decoding is tried. A missing blob reads as empty text, and if that
  // gives no image the note carries the decoder's message.
  if (is_image_mime(mime)) {
    auto image = image_parts_from_base64(text_or(contents, "blob", ""));
    if (image.ok()) {
      append_parts(parts, std::move(*image));
      return;
    }
    push_text_part(parts, used, fmt::format("[{}: {}, left out: {}]", uri, mime, image.error().full_text()));
    return;
  }
  push_text_part(parts, used, fmt::format("[{}: {}, left out]", uri, mime));
}

void render_block(std::vector<agent::ContentPart>& parts, std::size_t& used, const json::Value& block) {
  // A block without a textual type ends in the last branch as "[unknown content, left out]".
  const std::string_view type = text_or(block, "type", "unknown");
  if (type == "text") {
    push_text_part(parts, used, text_or(block, "text", ""));
  } else if (type == "image") {
    auto image = image_parts_from_base64(text_or(block, "data", ""));
    if (image.ok()) {
      append_parts(parts, std::move(*image));
    } else {
      push_text_part(parts, used,
                     fmt::format("[{} image, left out: {}]", text_or(block, "mimeType", ""), image.error().full_text()));
    }
  } else if (type == "audio") {
    push_text_part(parts, used, fmt::format("[{} audio, left out]", text_or(block, "mimeType", "")));
  } else if (type == "resource") {
    render_resource_block(parts, used, block);
  } else if (type == "resource_link") {
    push_text_part(parts, used, fmt::format("[{} ({})]", text_or(block, "uri", ""), text_or(block, "name", "")));
  } else {
    push_text_part(parts, used, fmt::format("[{} content, left out]", type));
  }
}

}  // namespace

void push_text_part(std::vector<agent::ContentPart>& parts, std::size_t& used, std::string_view text) {
  // Markers can push used past the budget, so the first test must come before the subtraction,
  // which would otherwise wrap around to a huge unsigned number.
  if (used <= mcp_text_budget && text.size() <= mcp_text_budget - used) {
    used += text.size();
    parts.emplace_back(agent::TextPart{std::string(text)});
    return;
  }
  // With 49,990 bytes used, a 20-byte ASCII text keeps 10 bytes and gains the 12-byte marker,
  // which brings used to 50,012. Each later text that is not empty then becomes the marker alone.
  const std::string_view kept = used < mcp_text_budget ? utf8_cut(text, mcp_text_budget - used) : std::string_view();
  std::string part;
  part.reserve(kept.size() + truncated_marker.size());
  part.append(kept);
  part.append(truncated_marker);
  used += part.size();
  parts.emplace_back(agent::TextPart{std::move(part)});
}

Result<std::vector<agent::ContentPart>> image_parts_from_base64(std::string_view base64) {
  auto image = codemode::decode_image_base64(base64);
  if (!image.ok()) return fail(std::move(image).error());
  return codemode::image_content_parts(*image);
}

std::vector<agent::ContentPart> render_tool_result(const json::Value& result) {
  std::vector<agent::ContentPart> parts;
  std::size_t used = 0;
  if (const json::Value* content = result.find("content"); content != nullptr && content->is_array()) {
    for (const json::Value& block : content->as_array()) render_block(parts, used, block);
  }
  // Any block that gave a part, even an empty text or a note, keeps structuredContent out of the
  // answer.
  if (!parts.empty()) return parts;
  if (const json::Value* structured = result.find("structuredContent")) {
    parts.emplace_back(agent::TextPart{json::write_pretty(*structured)});
  } else {
    parts.emplace_back(agent::TextPart{std::string(no_output_text)});
  }
  return parts;
}

json::Value content_parts_json(const std::vector<agent::ContentPart>& parts) {
  json::Array items;
  items.reserve(parts.size());
  for (const agent::ContentPart& part : parts) {
    if (const auto* text = std::get_if<agent::TextPart>(&part)) {
      items.emplace_back(json::Object{{"type", json::Value("text")}, {"text", json::Value(text->text.view())}});
    } else {
      // std::get throws when the part is not an image, so a further kind of part would need its
      // own branch before this one.
      const auto& image = std::get<agent::ImagePart>(part);
      items.emplace_back(json::Object{{"type", json::Value("image")},
                                      {"data", json::Value(image.data.view())},
                                      {"mimeType", json::Value(image.mime_type.view())}});
    }
  }
  return json::Value(std::move(items));
}

}  // namespace zelto::mcp_tools
