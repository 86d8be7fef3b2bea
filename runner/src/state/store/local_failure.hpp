// Whether a store error comes from this Device rather than from what was
// written: a full disk, an I/O error, a store busy past its wait or one
// that cannot be written at all. Such a write is tried again later; any
// other error is the record's own and is not.
#pragma once

#include <array>
#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto::store {

inline bool is_local_store_failure(const Error& error) {
  // SQLite's texts, and the system's for a file written beside the store.
  static constexpr std::array<std::string_view, 11> local_texts = {
      "database or disk is full", "disk full",          "No space left on device", "disk I/O error",
      "database is locked",       "database table is locked", "attempt to write a readonly database",
      "unable to open database file", "Disk quota exceeded", "Input/output error", "File too large"};
  const std::string_view message = error.message();
  for (const std::string_view text : local_texts) {
    if (message.find(text) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace zelto::store
