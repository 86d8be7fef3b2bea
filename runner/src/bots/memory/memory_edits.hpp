// Writing MEMORY.md: the whole file, scrubbed and capped, and the edits of
// one exact passage that a bot makes (replace, remove, supersede), with the
// fact-line form they share with the append of a new fact.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runner/src/bots/memory/memory_edit_error.hpp"
#include "runner/src/bots/memory/memory_md_writer.hpp"
#include "runner/src/state/memory/memory_file_locks.hpp"

namespace zelto::memory {

// Secrets redacted, a line feed added to a text without one at its end (the
// empty text stays empty), then replace_markdown_file: too large over
// 256 KiB after scrubbing, else the I/O kind when the file system refuses.
MemoryEditStatus save_memory_md(const LockedMemoryFile& memory_md, std::string_view text);

// The production MemoryMdWriter: save_memory_md.
class ScrubbingMemoryMdWriter final : public MemoryMdWriter {
 public:
  MemoryEditStatus save_memory_md(const LockedMemoryFile& memory_md, std::string_view text) override;
};

// Runs of white space as single blanks, every leading "- " dropped, the
// ends trimmed: "- - a\n  b " is "a b".
std::string normalize_fact_text(std::string_view text);

// "- {date} · from {source} · {text}", without the "from" part for a blank
// or absent source; `text` as given.
std::string format_fact_line(std::string_view date, std::optional<std::string_view> source, std::string_view text);

// A fact line's fact without its dash, date and source, normalised: the key
// of "- 2025-03-01 · from the user · Prefers short replies" is "Prefers
// short replies". Any other line gives its own normalised text.
std::string fact_key(std::string_view line);

// Where `old_text`, trimmed, stands in `text`: exactly once, case and all.
struct PassagePlace {
  std::size_t offset = 0;
  std::size_t length = 0;
};
MemoryEditResult<PassagePlace> locate_memory_passage(std::string_view text, std::string_view old_text);

// The edits of W/MEMORY.md, each holding the file's lock from its read to
// its write. Argument checks come before the file is read; a failure writes
// nothing.

// The passage replaced by the normalised `new_text` (so on one line).
MemoryEditStatus replace_memory_passage(MemoryFileLocks& locks, const std::filesystem::path& workspace,
                                        std::string_view old_text, std::string_view new_text);

// The passage cut from its line; the whole line with its line feed when
// only a date, a source or marks would be left. A passage of several lines
// is refused (replace handles it).
MemoryEditStatus remove_memory_passage(MemoryFileLocks& locks, const std::filesystem::path& workspace,
                                       std::string_view old_text);

// The passage's line struck through in place ("- ~~{content}~~ · superseded
// {date}", a line struck already stays) and the new fact appended as the
// last line; gives that line. A passage of several lines is refused.
MemoryEditResult<std::string> supersede_memory_fact(MemoryFileLocks& locks, const std::filesystem::path& workspace,
                                                    std::string_view old_text, std::string_view new_text,
                                                    std::optional<std::string_view> source, std::string_view date);

}  // namespace zelto::memory
