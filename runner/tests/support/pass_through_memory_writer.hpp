// A MEMORY.md writer that writes the text as given (no redaction, no final
// line feed) and keeps every text it was handed.
#pragma once

#include <string>
#include <vector>

#include "runner/src/bots/memory/memory_md_writer.hpp"

namespace zelto::testing {

class PassThroughMemoryWriter : public memory::MemoryMdWriter {
 public:
  memory::MemoryEditStatus save_memory_md(const memory::LockedMemoryFile& memory_md, std::string_view text) override;

  std::vector<std::string> saved;
};

}  // namespace zelto::testing
