// The two memory writes of the runner tools and the turn: one line of
// today's daily log, and one dated fact appended to MEMORY.md. Each read-
// modify-write holds the file's lock; both block (run them off the
// reactor).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runner/src/bots/memory/markdown_file.hpp"
#include "runner/src/bots/memory/memory_edit_error.hpp"
#include "runner/src/bots/runner_tools/memory_operations.hpp"
#include "runner/src/state/memory/memory_file_locks.hpp"

namespace zelto::runner_tools {

inline constexpr std::string_view pass_what_happened_text = "Pass what happened.";
inline constexpr std::string_view pass_the_fact_text = "Pass the fact to remember.";

// What the memory writes need besides their arguments.
struct MemoryWriter {
  MemoryOperations& operations;
  memory::MemoryFileLocks& locks;
  // The bot's memory home.
  std::filesystem::path workspace;
};

// The daily log of the local date: memory/log/{YYYY-MM-DD}.md.
std::filesystem::path daily_log_path(const std::filesystem::path& workspace, std::string_view date);

// A line added to a daily log.
struct DailyLogLine {
  std::string line;
  // Still to be flushed to disk (memory::flush_appended_line).
  memory::AppendedLine unflushed;
};

// Appends "- HH:MM · {place} · {text}" (the place part only for a non-blank
// place) to the log of the local date of `now` and gives the line. "Pass
// what happened." for a blank text; an existing log that is not readable
// UTF-8 text is left alone and fails. The line is in the file, which a
// killed process leaves as it is, but not yet on the disk.
memory::MemoryEditResult<DailyLogLine> append_daily_log(const MemoryWriter& writer, std::string_view text,
                                                        std::optional<std::string_view> place, std::int64_t now);

// Appends the fact line of `text` to MEMORY.md and gives it; none when a
// line of MEMORY.md holds the same fact (same bytes ignoring ASCII case).
// The fact is scrubbed of secrets before both.
// "Pass the fact to remember." for a blank text.
memory::MemoryEditResult<std::optional<std::string>> append_memory_fact(const MemoryWriter& writer,
                                                                        std::string_view text,
                                                                        std::optional<std::string_view> source,
                                                                        std::int64_t now);

// The text the model reads for the error.
std::string format_memory_edit_error(const memory::MemoryEditError& error);

}  // namespace zelto::runner_tools
