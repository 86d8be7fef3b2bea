// Reading the text files of a bot's memory, and walking their lines.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::memory {

// The whole text of a regular file (a link is followed); the empty text when
// it is missing, not a regular file, unreadable or not valid UTF-8.
std::string read_memory_file_text(const std::filesystem::path& file);
// The same, telling apart a missing file (the empty text) from one that is
// there but cannot be read as UTF-8 text (none), which a writer must not
// replace.
std::optional<std::string> read_existing_memory_file_text(const std::filesystem::path& file);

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
