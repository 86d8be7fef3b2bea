// One stored file, named by reference: the `attachments` of a text body and
// a bot's `avatar`. The record never carries the file's bytes; `id` names the
// copy in the data folder's "files" folder and the relay's copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"

namespace zelto::chat {

// The largest file a message may carry: 100 MiB.
inline constexpr std::uint64_t max_attachment_size = 104'857'600;

struct Attachment {
  // Any text, kept unchanged; it becomes a file name only through
  // is_plain_file_name (plain_file_name.hpp).
  std::string id;
  std::string name;  // shown to people and given to a bot's copy
  std::string mime;  // "image/png"
  std::uint64_t size = 0;
  // Pixel size of an image; each is read and written by itself.
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  // SHA-256 of the file's bytes, 64 lower-case hex digits, where the Device
  // that took the file in computed it: what binds the relay's copy to this
  // record. Older records have none; their size alone is checked.
  std::optional<std::string> sha256;

  friend bool operator==(const Attachment&, const Attachment&) = default;
};

}  // namespace zelto::chat

namespace zelto::json {
template <>
inline constexpr auto fields<chat::Attachment> = record("Attachment",
    field("id", &chat::Attachment::id),
    field("name", &chat::Attachment::name),
    field("mime", &chat::Attachment::mime),
    field("size", &chat::Attachment::size),
    field("width", &chat::Attachment::width, omit_when_absent),
    field("height", &chat::Attachment::height, omit_when_absent),
    field("sha256", &chat::Attachment::sha256, omit_when_absent));
}  // namespace zelto::json

namespace zelto::chat {

// Compact text, members in declaration order, absent sizes left out.
void write_attachment_json(std::string& out, const Attachment& attachment);
json::Value write_attachment_value(const Attachment& attachment);

// The object form or the array form (id, name, mime, size[, width[, height[, sha256]]]).
Result<Attachment> read_attachment_json(std::string_view text);
// JSON null reads as no attachment (a bot without an avatar).
Result<std::optional<Attachment>> read_optional_attachment_json(std::string_view text);
// Any value but an object or an array fails ("expected struct Attachment").
Result<Attachment> read_attachment_value(const json::Value& value);
Result<Attachment> read_attachment_content(const json::Value& content);
Result<Attachment> read_attachment_content(const json::Node& content);

}  // namespace zelto::chat
