// Importing a file of the user's disk as an attachment: a copy in the files
// folder with its id, name, MIME type, size and, for images, pixel size.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/state/records/chat/attachment.hpp"
#include "runner/src/state/records/chat/outgoing_file.hpp"

namespace zelto::files {

// {path} as the request wrote it.
std::string not_a_file_text(std::string_view path);
std::string larger_than_limit_text(std::string_view path);  // "{path} is larger than 100 MB"

// Copies `file.path` (links followed) into {home}/files and describes it.
// Fails with the system's text ("No such file or directory"), "{path} is
// not a file" for anything but a regular file, "{path} is larger than 100
// MB" past chat::max_attachment_size (also when the file grows while it is
// copied), or the write's error; nothing stays in the files folder then.
//
// A proposed id that names a stored file with other bytes is not taken
// (that file belongs to another message); one whose file holds the same
// bytes is kept and nothing is written, so a retried send stays the same.
Result<chat::Attachment> import_attachment_file(const std::filesystem::path& home, const chat::OutgoingFile& file);

}  // namespace zelto::files
