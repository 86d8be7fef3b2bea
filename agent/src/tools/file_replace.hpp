// Giving a file new contents so that a failure midway (a full disk, a size
// limit, a crash) never leaves it half written.
#pragma once

#include <filesystem>
#include <string_view>

#include "agent/src/tools/refused_paths.hpp"
#include "base/src/base/result.hpp"

namespace zelto::tools {

// Makes `content` the whole content of the file at `path`, creating it when
// missing. A symlink is followed to its final target, which is replaced, so
// the link stays a link.
//
// The content goes to a new sibling file of the target (created exclusively,
// removed on any failure), is flushed to disk, takes the old file's
// permission bits (0666 less the umask for a new file, set-user-ID and
// set-group-ID dropped) and owner, and is then renamed over the target. Where
// a sibling cannot stand in for the file (it is not a regular file, it has
// more than one hard link, its owner cannot be given, its folder refuses new
// files), the file is written in place: opened non-blocking, so a FIFO
// without a reader fails at once, then truncated and written.
//
// The target's folder is opened once and every step works inside it; the
// folder, the name in it and a file written in place pass `refused` (for
// writing, shown as `shown`) before anything changes, and the content
// written to a place `refused` scrubs is scrubbed first. `call_id` names
// the tool call, for a write outside the bot's folders.
//
// Fails with the system's error text or the refusal.
Status replace_file_contents(const std::filesystem::path& path, std::string_view content,
                             const RefusedPaths& refused = refused_or_none(nullptr), std::string_view shown = {},
                             std::string_view call_id = {});

}  // namespace zelto::tools
