// The files folder of the data folder: one flat folder of attachments and
// avatars under their attachment ids, each image next to its cached model
// form. Ids arrive from other Devices and from local clients, so every
// path here is built through is_plain_file_name and never leaves the folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/state/data_folder/atomic_file.hpp"

namespace zelto::files {

inline constexpr std::string_view invalid_attachment_id_text = "Invalid attachment id";
inline constexpr std::string_view inline_cache_suffix = ".inline.json";

// {home}/files/{name}, or "Invalid attachment id" for a name that is not one
// plain file name.
Result<std::filesystem::path> stored_file_path(const std::filesystem::path& home, std::string_view name);

// {home}/files/{id}.inline.json, under the same rule for the id.
Result<std::filesystem::path> inline_image_cache_path(const std::filesystem::path& home, std::string_view id);

// Whether files/{name} is a regular file (a link is not: nothing the
// folder holds may lead out of it); false for a refused name.
bool stored_file_exists(const std::filesystem::path& home, std::string_view name);

// Replaces files/{name} whole (a reader sees the old file or the new one,
// never a part) and drops its cached model image, which showed the old
// bytes. The files folder is made on the first write.
Status write_stored_file(const std::filesystem::path& home, std::string_view name, std::string_view bytes);
// The same with the bytes streamed into the temporary by `write`.
Status write_stored_file_with(const std::filesystem::path& home, std::string_view name,
                              const data_folder::TemporaryWriter& write);
// The same in steps, for bytes that arrive over time: the temporary of
// files/{name}, then its commit over the file (dropping the cached image).
Result<data_folder::PendingFile> start_stored_file(const std::filesystem::path& home, std::string_view name);
Status commit_stored_file(const std::filesystem::path& home, std::string_view name, data_folder::PendingFile& pending);

}  // namespace zelto::files
