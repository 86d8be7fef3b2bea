// A file on this computer that a local client hands to the Runner, to be
// copied into the files folder as an attachment (the `attachments` of
// chats.send, a bot's `avatar`). Read only; the import decides how each
// value is used.
//
// `path` may name any file of the user's: that is the feature. Who may
// send one is limited by the local API, which refuses other origins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "base/src/json/value.hpp"

namespace zelto::chat {

struct OutgoingFile {
  std::string path;
  // Requested attachment id, display name and MIME type, as given.
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> mime;
  // Requested pixel size; used only when both are given.
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;

  friend bool operator==(const OutgoingFile&, const OutgoingFile&) = default;
};

}  // namespace zelto::chat

namespace zelto::json {
// `path` is required and takes no null; the others read null as absent and
// may be left off the end of the array form.
template <>
inline constexpr auto fields<chat::OutgoingFile> = record("OutgoingFile",
    field("path", &chat::OutgoingFile::path),
    field("id", &chat::OutgoingFile::id),
    field("name", &chat::OutgoingFile::name),
    field("mime", &chat::OutgoingFile::mime),
    field("width", &chat::OutgoingFile::width),
    field("height", &chat::OutgoingFile::height));
}  // namespace zelto::json

namespace zelto::chat {

// An object, or an array of one to six elements (the path first).
Result<OutgoingFile> read_outgoing_file_value(const json::Value& value);
Result<OutgoingFile> read_outgoing_file_json(std::string_view text);

// An array only; its first bad element fails the whole list.
Result<std::vector<OutgoingFile>> read_outgoing_file_list_value(const json::Value& value);
Result<std::vector<OutgoingFile>> read_outgoing_file_list_json(std::string_view text);

// A request's `attachments` parameter: missing (nullptr) or null is no
// files; anything else must read as a list, so that a list that does not
// read fails the request instead of dropping the user's files unseen.
Result<std::vector<OutgoingFile>> read_outgoing_files_param(const json::Value* param);

}  // namespace zelto::chat
