// Replacing a markdown file of a bot's memory whole.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "runner/src/bots/memory/memory_edit_error.hpp"
#include "runner/src/state/memory/memory_file_locks.hpp"

namespace zelto::memory {

// The largest markdown file a bot may write: 256 KiB.
inline constexpr std::size_t max_markdown_file_bytes = 262144;

// The fixed sibling temporary of `file`: its extension replaced by "md.tmp"
// (MEMORY.md -> MEMORY.md.tmp).
std::filesystem::path markdown_temporary_path(const std::filesystem::path& file);

// Replaces the locked file with `content`: too large over 256 KiB (nothing
// written); else creates the missing parent folders, removes a stale
// temporary, writes a new one (never through a link, private to the user),
// flushes it to disk and renames it over the file. A reader sees the old
// file or the new one, never a part. Failures are the I/O kind with the
// system's text; the old file stays, and a temporary that failed to be
// renamed is left in place.
MemoryEditStatus replace_markdown_file(const LockedMemoryFile& file, std::string_view content);

}  // namespace zelto::memory
