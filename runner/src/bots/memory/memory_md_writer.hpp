// The writer of a bot's MEMORY.md: it redacts secrets in the text, ends a
// non-empty text with a line feed and replaces the file with
// replace_markdown_file, returning that error unchanged. The memory service
// binds it; tests pass the text through.
#pragma once

#include <string_view>

#include "runner/src/bots/memory/memory_edit_error.hpp"
#include "runner/src/state/memory/memory_file_locks.hpp"

namespace zelto::memory {

class MemoryMdWriter {
 public:
  virtual ~MemoryMdWriter() = default;
  // `memory_md` is the locked W/MEMORY.md of the bot's workspace.
  virtual MemoryEditStatus save_memory_md(const LockedMemoryFile& memory_md, std::string_view text) = 0;
};

}  // namespace zelto::memory
