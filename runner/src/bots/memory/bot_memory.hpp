// A bot's MEMORY.md: read for a prompt within fixed limits, hashed, and
// replaced only when it did not change since the editor read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runner/src/bots/memory/memory_edit_error.hpp"
#include "runner/src/bots/memory/memory_md_writer.hpp"
#include "runner/src/state/memory/memory_file_locks.hpp"

namespace zelto::memory {

// What a prompt shows of MEMORY.md.
inline constexpr std::size_t memory_prompt_lines = 200;
inline constexpr std::size_t memory_prompt_bytes = 24000;

struct MemoryFile {
  // At most the first 200 lines and at most 24000 bytes.
  std::string text;
  // Lines and bytes of the whole file.
  std::uint64_t lines = 0;
  std::uint64_t bytes = 0;
  // `text` is not the whole file.
  bool truncated = false;
  friend bool operator==(const MemoryFile&, const MemoryFile&) = default;
};

// The whole W/MEMORY.md; empty when it cannot be read (missing, not UTF-8).
std::string read_memory_text(const std::filesystem::path& workspace);

// MEMORY.md as a prompt shows it. Never fails: unreadable reads as empty.
MemoryFile read_bot_memory(const std::filesystem::path& workspace);
// The same limits applied to a text already read.
MemoryFile memory_for_prompt(std::string_view whole);

bool memory_is_truncated(const std::filesystem::path& workspace);

// The memory hash of a text: the first 16 bytes of its SHA-256 digest as 32
// lower-case hex digits. Clients send it back to guard their edits, so
// every Runner computes it alike.
std::string memory_hash(std::string_view text);
// The memory hash of MEMORY.md's text (of "" when unreadable).
std::string memory_md_hash(const std::filesystem::path& workspace);

// Replaces W/MEMORY.md with `text` through `writer` and returns the hash of
// the file as written. With `expected_hash`, a file whose hash differs now
// is left untouched and the changed kind carries its current hash. The
// file's lock is held from the check to the read-back, so two editors
// holding the same old hash cannot both succeed.
MemoryEditResult<std::string> write_bot_memory_file(MemoryFileLocks& locks, MemoryMdWriter& writer,
                                                    const std::filesystem::path& workspace, std::string_view text,
                                                    std::optional<std::string_view> expected_hash);

}  // namespace zelto::memory
