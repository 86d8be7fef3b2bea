/*
 * Records a copy of each text before replacing the file, so `saved` also holds a text whose
 * replacement failed.
 */
#include "runner/tests/support/pass_through_memory_writer.hpp"

#include "runner/src/bots/memory/markdown_file.hpp"

namespace zelto::testing {

memory::MemoryEditStatus PassThroughMemoryWriter::save_memory_md(const memory::LockedMemoryFile& memory_md,
                                                                 std::string_view text) {
  saved.emplace_back(text);
  return memory::replace_markdown_file(memory_md, text);
}

}  // namespace zelto::testing
