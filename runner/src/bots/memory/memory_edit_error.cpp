/*
 * Builds the errors that memory edits return, pairing a kind that code can test with a message to
 * show. Only the error for a changed file carries a hash, that of the file as it is now.
 */
#include "runner/src/bots/memory/memory_edit_error.hpp"

namespace zelto::memory {

MemoryEditError memory_changed_error(std::string current_hash) {
  return MemoryEditError{MemoryEditKind::changed, std::string(memory_changed_text), std::move(current_hash)};
}

MemoryEditError memory_too_large_error() {
  return MemoryEditError{MemoryEditKind::too_large, std::string(memory_too_large_text), std::nullopt};
}

MemoryEditError memory_io_error(const Error& cause) {
  return MemoryEditError{MemoryEditKind::io, cause.full_text(), std::nullopt};
}

// Has the io kind like a failure of the file system, so callers can tell the two apart only by the
// message. The text names the file without its folders.
MemoryEditError unreadable_memory_error(const std::filesystem::path& file) {
  return memory_io_error(Error(file.filename().string() +
                               " cannot be read as a memory file (a link, over 1 MiB, or not UTF-8 text); nothing was "
                               "written"));
}

MemoryEditError memory_message_error(std::string text) {
  return MemoryEditError{MemoryEditKind::message, std::move(text), std::nullopt};
}

MemoryEditError passage_not_found_error() {
  return MemoryEditError{MemoryEditKind::passage_not_found, std::string(passage_not_found_text), std::nullopt};
}

// `places` is the number of hits counted by locate_memory_passage, so it is 2 or more there.
MemoryEditError passage_not_unique_error(std::size_t places) {
  return MemoryEditError{MemoryEditKind::passage_not_unique,
                         "That passage appears " + std::to_string(places) +
                             " times in MEMORY.md. Pass a longer, unique passage.",
                         std::nullopt};
}

}  // namespace zelto::memory
