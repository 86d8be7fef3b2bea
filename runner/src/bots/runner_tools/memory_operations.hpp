// The memory file operations the memory tools build on: secret redaction,
// the fact-line form, and the MEMORY.md passage edits. The program binds
// MemoryFileOperations (memory_file_operations.hpp); tests may bind a fake
// on a temporary folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runner/src/bots/memory/memory_edit_error.hpp"
#include "runner/src/bots/memory/memory_md_writer.hpp"
#include "runner/src/state/memory/memory_file_locks.hpp"

namespace zelto::runner_tools {

class MemoryOperations : public memory::MemoryMdWriter {
 public:
  // The text with secrets (keys, tokens, passwords) replaced.
  virtual std::string redact_secrets(std::string_view text) const = 0;
  // Runs of white space become one space; leading "- " markers and
  // surrounding white space are dropped.
  virtual std::string normalize_fact_text(std::string_view text) const = 0;
  // "- {date} · from {source} · {text}"; the source part only for a
  // non-blank source.
  virtual std::string format_fact_line(std::string_view date, std::optional<std::string_view> source,
                                       std::string_view text) const = 0;
  // The fact text of one line of MEMORY.md, as a duplicate test compares it.
  virtual std::string fact_key(std::string_view line) const = 0;

  // The MEMORY.md edits of one exact, unique passage. Each locks the file
  // through `locks` for its read-modify-write.
  virtual memory::MemoryEditStatus replace_memory_passage(memory::MemoryFileLocks& locks,
                                                          const std::filesystem::path& workspace,
                                                          std::string_view old_text, std::string_view text) = 0;
  virtual memory::MemoryEditStatus remove_memory_passage(memory::MemoryFileLocks& locks,
                                                         const std::filesystem::path& workspace,
                                                         std::string_view old_text) = 0;
  // Strikes the old entry through and adds the new fact; gives the new line.
  virtual memory::MemoryEditResult<std::string> supersede_memory_fact(memory::MemoryFileLocks& locks,
                                                                      const std::filesystem::path& workspace,
                                                                      std::string_view old_text, std::string_view text,
                                                                      std::optional<std::string_view> source,
                                                                      std::int64_t now) = 0;
};

}  // namespace zelto::runner_tools
