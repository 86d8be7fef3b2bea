// The memory operations of the program: the memory subsystem's scrubbing,
// fact lines and MEMORY.md edits on the bot's real files.
#pragma once

#include "runner/src/bots/runner_tools/memory_operations.hpp"

namespace zelto::runner_tools {

class MemoryFileOperations final : public MemoryOperations {
 public:
  memory::MemoryEditStatus save_memory_md(const memory::LockedMemoryFile& memory_md, std::string_view text) override;
  std::string redact_secrets(std::string_view text) const override;
  std::string normalize_fact_text(std::string_view text) const override;
  std::string format_fact_line(std::string_view date, std::optional<std::string_view> source,
                               std::string_view text) const override;
  std::string fact_key(std::string_view line) const override;
  memory::MemoryEditStatus replace_memory_passage(memory::MemoryFileLocks& locks,
                                                  const std::filesystem::path& workspace, std::string_view old_text,
                                                  std::string_view text) override;
  memory::MemoryEditStatus remove_memory_passage(memory::MemoryFileLocks& locks,
                                                 const std::filesystem::path& workspace,
                                                 std::string_view old_text) override;
  // The date of the struck line and of the new fact is the local date of
  // `now`.
  memory::MemoryEditResult<std::string> supersede_memory_fact(memory::MemoryFileLocks& locks,
                                                              const std::filesystem::path& workspace,
                                                              std::string_view old_text, std::string_view text,
                                                              std::optional<std::string_view> source,
                                                              std::int64_t now) override;
};

}  // namespace zelto::runner_tools
