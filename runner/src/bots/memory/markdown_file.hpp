// Replacing a markdown file of a bot's memory whole, and adding a line at
// its end.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "runner/src/bots/memory/memory_edit_error.hpp"
#include "runner/src/state/data_folder/file_descriptor.hpp"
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

// A line added to a file and not yet flushed to disk.
struct AppendedLine {
  data_folder::FileDescriptor file;  // none when nothing is left to flush
  // The folder, when the file was made by the append (its entry is new).
  std::filesystem::path new_in_folder;
};

// Adds `line` and a line feed at the end of the locked file, after a line
// feed of its own when the file ends without one; the file (private to the
// user) and its folders are made when missing. The file is opened as
// read_memory_file opens it, in `memory_home`, and must read as UTF-8 text
// (unreadable otherwise, nothing written); too large when the result would
// be over 256 KiB. Once this returns the line is there for every reader and
// outlives the process; flush_appended_line puts it on the disk. The text
// before it is never rewritten, and a failed write is cut off again.
MemoryEditResult<AppendedLine> append_markdown_line(const LockedMemoryFile& file,
                                                    const std::filesystem::path& memory_home,
                                                    std::string_view line);

// Flushes the appended line (and a new file's folder entry) to disk.
Status flush_appended_line(AppendedLine& appended);

}  // namespace zelto::memory
