/*
 * Reads a workspace's memory file, cuts it to the prompt limits, hashes it and replaces it under a
 * lock. memory_for_prompt applies the limits, both to text a caller holds and to the file
 * read_bot_memory loads. The edit guard hashes what read_memory_text returns, not the text cut for
 * a prompt.
 */
#include "runner/src/bots/memory/bot_memory.hpp"

#include "base/src/base/sha256.hpp"
#include "runner/src/bots/memory/memory_paths.hpp"
#include "runner/src/bots/memory/memory_text.hpp"

namespace zelto::memory {
namespace {

bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The longest prefix of at most `limit` bytes that ends on a character
// boundary.
std::size_t boundary_at_or_before(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  // `text[end]` is the first byte left out; if it continues a character, the cut would split that
  // character. For "aé" (3 bytes) and limit 2, the end moves from 2 back to 1.
  std::size_t end = limit;
  while (end > 0 && is_continuation_byte(text[end])) --end;
  return end;
}

}  // namespace

std::string read_memory_text(const std::filesystem::path& workspace) {
  return read_memory_file_text(memory_md_path(workspace), workspace);
}

MemoryFile memory_for_prompt(std::string_view whole) {
  MemoryFile memory;
  memory.bytes = whole.size();
  std::string shown;
  for_each_line(whole, [&](std::string_view line) {
    // Lines past the limit are still counted, so that `lines` covers the whole text and shows
    // below whether any were dropped.
    if (memory.lines < memory_prompt_lines) {
      if (memory.lines > 0) shown += '\n';
      shown += line;
    }
    ++memory.lines;
  });
  const bool over_lines = memory.lines > memory_prompt_lines;
  // `shown` is joined anew with line feeds, so it is used only when lines were dropped; otherwise
  // the text stays byte for byte as given. The byte limit applies after the line limit.
  std::string_view text = over_lines ? std::string_view(shown) : whole;
  const std::size_t kept = boundary_at_or_before(text, memory_prompt_bytes);
  memory.truncated = over_lines || kept < text.size();
  memory.text = std::string(text.substr(0, kept));
  return memory;
}

MemoryFile read_bot_memory(const std::filesystem::path& workspace) {
  std::optional<MemoryFileRead> read = read_memory_file(memory_md_path(workspace), workspace);
  if (!read) return memory_for_prompt({});
  MemoryFile memory = memory_for_prompt(read->text);
  // memory_for_prompt saw only the part that was read, so its flag and byte count are replaced by
  // the file's.
  if (read->cut) {
    memory.truncated = true;
    memory.bytes = read->file_bytes;
  }
  return memory;
}

bool memory_is_truncated(const std::filesystem::path& workspace) { return read_bot_memory(workspace).truncated; }

std::string memory_hash(std::string_view text) {
  const auto digest = sha256(text);
  return hex_lower(digest.data(), 16);
}

std::string memory_md_hash(const std::filesystem::path& workspace) { return memory_hash(read_memory_text(workspace)); }

MemoryEditResult<std::string> write_bot_memory_file(MemoryFileLocks& locks, MemoryMdWriter& writer,
                                                    const std::filesystem::path& workspace, std::string_view text,
                                                    std::optional<std::string_view> expected_hash) {
  const LockedMemoryFile memory_md = locks.lock(memory_md_path(workspace));
  // Without an expected hash the file is replaced whatever it holds now.
  if (expected_hash) {
    std::string current = memory_md_hash(workspace);
    if (current != *expected_hash) return memory_changed_error(std::move(current));
  }
  MemoryEditStatus saved = writer.save_memory_md(memory_md, text);
  if (!saved.ok()) return std::move(saved).error();
  // The hash comes from the file and not from `text`, so it matches what a later memory_md_hash
  // reads if nothing else changes the file.
  return memory_md_hash(workspace);
}

}  // namespace zelto::memory
