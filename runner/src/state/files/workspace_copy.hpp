// An attachment copied into a bot's working folder, where its file tools
// and commands can open it: {work}/attachments/{id}/{name}.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runner/src/state/records/chat/attachment.hpp"

namespace zelto::files {

// The attachment's name as one file name: safe_file_name, then without the
// white space at its ends and the dots and blanks at its start (no hidden
// file, no "." or ".."); "file" when nothing is left.
std::string workspace_file_name(std::string_view name);

// The copy's path. A copy already there is answered as it is. None for an id
// that is no plain file name or without a stored file; none, logged, when
// the copy fails. The copy replaces whatever stood at its path (a link
// there is replaced, never followed).
std::optional<std::filesystem::path> copy_attachment_to_workspace(const std::filesystem::path& home,
                                                                  const chat::Attachment& attachment,
                                                                  const std::filesystem::path& working_folder);

}  // namespace zelto::files
