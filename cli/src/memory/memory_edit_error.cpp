/*
 * Builds the errors of a memory edit, pairing each kind with its text; only the changed kind
 * carries a hash, the other two leave it empty.
 */
#include "cli/src/memory/memory_edit_error.hpp"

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

}  // namespace zelto::memory
