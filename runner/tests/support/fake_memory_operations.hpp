// Memory operations on the files of a temporary workspace, with redaction as
// the identity: normalising, the fact-line form and the passage edits as the
// memory subsystem words them.
#pragma once

#include <string>
#include <vector>

#include "runner/src/bots/runner_tools/memory_operations.hpp"

namespace zelto::testing {

// Implements the memory operations on real files for tests, leaving text unredacted. The
// formatting methods are const and touch no file, while the three passage edits take the caller's
// locks and workspace and all end in save_memory_md, which is also where `saved` grows. A test can
// therefore compare the file's successive contents in `saved` with what a tool call reported.
class FakeMemoryOperations final : public runner_tools::MemoryOperations {
 public:
  memory::MemoryEditStatus save_memory_md(const memory::LockedMemoryFile& memory_md, std::string_view text) override;
  std::string redact_secrets(std::string_view text) const override;
  std::string normalize_fact_text(std::string_view text) const override;
  // A missing or blank source leaves its part out of the line.
  std::string format_fact_line(std::string_view date, std::optional<std::string_view> source,
                               std::string_view text) const override;
  // The reverse of format_fact_line: strips bullet, date and source, so one fact saved on two days
  // has one key.
  std::string fact_key(std::string_view line) const override;
  // The old text must occur exactly once in the file; otherwise an error comes back and nothing is
  // saved.
  memory::MemoryEditStatus replace_memory_passage(memory::MemoryFileLocks& locks,
                                                  const std::filesystem::path& workspace, std::string_view old_text,
                                                  std::string_view text) override;
  memory::MemoryEditStatus remove_memory_passage(memory::MemoryFileLocks& locks,
                                                 const std::filesystem::path& workspace,
                                                 std::string_view old_text) override;
  // Returns the new fact's line; `now` decides the local date written in it.
  memory::MemoryEditResult<std::string> supersede_memory_fact(memory::MemoryFileLocks& locks,
                                                              const std::filesystem::path& workspace,
                                                              std::string_view old_text, std::string_view text,
                                                              std::optional<std::string_view> source,
                                                              std::int64_t now) override;

  // Every text save_memory_md wrote.
  std::vector<std::string> saved;
};

}  // namespace zelto::testing
