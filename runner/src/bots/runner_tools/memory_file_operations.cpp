/*
 * Binds the memory tools' interface to the memory subsystem by forwarding each call to a free
 * function. The object holds no state of its own, so locks, workspace and clock time all come in
 * from the caller. Saving takes a file that is already locked, while the passage edits take the
 * lock set and the workspace instead.
 */
#include "runner/src/bots/runner_tools/memory_file_operations.hpp"

#include "runner/src/bots/memory/memory_edits.hpp"
#include "runner/src/bots/runner_tools/local_clock_text.hpp"
#include "base/src/text/secret_scrubbing.hpp"

namespace zelto::runner_tools {

memory::MemoryEditStatus MemoryFileOperations::save_memory_md(const memory::LockedMemoryFile& memory_md,
                                                              std::string_view text) {
  // The memory:: prefix matters: an unqualified call would find this member, not the free
  // function.
  return memory::save_memory_md(memory_md, text);
}

// Before :: the compiler looks up only namespaces, types and templates, so text:: names the
// namespace despite the parameter called text.
std::string MemoryFileOperations::redact_secrets(std::string_view text) const { return text::redact_secrets(text); }

std::string MemoryFileOperations::normalize_fact_text(std::string_view text) const {
  return memory::normalize_fact_text(text);
}

std::string MemoryFileOperations::format_fact_line(std::string_view date, std::optional<std::string_view> source,
                                                   std::string_view text) const {
  return memory::format_fact_line(date, source, text);
}

std::string MemoryFileOperations::fact_key(std::string_view line) const { return memory::fact_key(line); }

memory::MemoryEditStatus MemoryFileOperations::replace_memory_passage(memory::MemoryFileLocks& locks,
                                                                      const std::filesystem::path& workspace,
                                                                      std::string_view old_text,
                                                                      std::string_view text) {
  return memory::replace_memory_passage(locks, workspace, old_text, text);
}

memory::MemoryEditStatus MemoryFileOperations::remove_memory_passage(memory::MemoryFileLocks& locks,
                                                                     const std::filesystem::path& workspace,
                                                                     std::string_view old_text) {
  return memory::remove_memory_passage(locks, workspace, old_text);
}

memory::MemoryEditResult<std::string> MemoryFileOperations::supersede_memory_fact(
    memory::MemoryFileLocks& locks, const std::filesystem::path& workspace, std::string_view old_text,
    std::string_view text, std::optional<std::string_view> source, std::int64_t now) {
  // The subsystem wants a date string, so the seconds are converted here; 1700000000 gives
  // "2023-11-14" when the time zone is UTC.
  return memory::supersede_memory_fact(locks, workspace, old_text, text, source, local_date_and_time(now).date);
}

}  // namespace zelto::runner_tools
