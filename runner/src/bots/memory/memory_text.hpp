// Reading the text files of a bot's memory, and walking their lines.
//
// A bot can put anything in its memory home (a patch can make MEMORY.md a
// link, `truncate` can make it a huge sparse file), and the memory goes into
// every prompt, so it is opened as a file tool opens a file and read only up
// to a bound: no link at the last step, a regular file with no second hard
// link, lying, as opened, inside the memory home (so never in /proc, the
// data folder's secrets or a credential place).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::memory {

// The most of one memory file ever read (and allocated).
inline constexpr std::size_t memory_file_read_bytes = std::size_t{1} << 20;

struct MemoryFileRead {
  // At most memory_file_read_bytes, cut at a character boundary.
  std::string text;
  // The file's size as it was opened.
  std::uint64_t file_bytes = 0;
  // `text` is not the whole file.
  bool cut = false;
};

// The start of `file` (the empty text when it is missing); none when it
// cannot be read as a memory file of `memory_home`: a link, not a regular
// file, a file with a second hard link, one that lies elsewhere as opened,
// or text that is not UTF-8.
std::optional<MemoryFileRead> read_memory_file(const std::filesystem::path& file,
                                               const std::filesystem::path& memory_home);

// Whether the open `fd`, opened as `file`, lies inside `memory_home` as the
// kernel names it (never on /proc).
bool lies_in_memory_home(int fd, const std::filesystem::path& file, const std::filesystem::path& memory_home);

// The text read_memory_file gives, cut or not; the empty text when none.
std::string read_memory_file_text(const std::filesystem::path& file, const std::filesystem::path& memory_home);
// The whole text, telling apart a missing file (the empty text) from one
// that is there but cannot be read whole (none), which a writer must not
// replace.
std::optional<std::string> read_existing_memory_file_text(const std::filesystem::path& file,
                                                          const std::filesystem::path& memory_home);

// Calls `on_line` with each line of `text`, split at line feeds: a final
// line feed starts no further line, and a carriage return before a line
// feed is not part of the line.
template <class OnLine>
void for_each_line(std::string_view text, OnLine&& on_line) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    on_line(line);
  }
}

}  // namespace zelto::memory
