// Where the binary contents of resources that bots read are saved: a
// folder of this user's own in the system's temporary folder, one file per
// item under a fresh random name. Nothing removes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto::mcp_tools {

// "zelto-resources-{uid}" in the system's temporary folder: that folder is
// shared by every local user, so each gets a folder of their own.
std::filesystem::path resource_files_folder();

// Creates `folder` (0700, parents first) when it is missing; one that
// exists must be a real folder, not a link, owned by this user and closed
// to everyone else.
Status prepare_resource_files_folder(const std::filesystem::path& folder);

// The name part of a saved file: the uri after its last '/', '\' or ':',
// only ASCII letters, digits, '-', '.' and '_' of it, at most 80 of those,
// without leading and trailing dots; "resource" when nothing is left.
std::string resource_file_name(std::string_view uri);

// Writes `bytes` to "{32 hex digits}-{name}" in the folder (prepared
// first), private to the user; the file's full path.
Result<std::filesystem::path> save_resource_file(const std::filesystem::path& folder, std::string_view uri,
                                                 std::span<const std::uint8_t> bytes);

// Why a text is not standard padded Base64 ("Invalid input length: 3",
// "Invalid symbol 32, offset 4.", "Invalid last symbol 104, offset 1.");
// empty when it is.
std::string base64_refusal(std::string_view text);

}  // namespace zelto::mcp_tools
