// The failure of a memory file edit, with the text the bot or the user sees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/src/base/error.hpp"

namespace zelto::memory {

inline constexpr std::string_view memory_changed_text =
    "MEMORY.md changed since you opened it. Reload it and apply only your change.";
inline constexpr std::string_view memory_too_large_text = "The file would be over 256 KB.";
inline constexpr std::string_view passage_not_found_text =
    "That passage is not in MEMORY.md. Read it again and pass the exact text.";
inline constexpr std::string_view pass_old_text_text = "Pass the exact passage to change as old_text.";
inline constexpr std::string_view pass_new_text_text = "Pass the new text.";
inline constexpr std::string_view pass_new_fact_text = "Pass the new fact.";
inline constexpr std::string_view passage_spans_lines_text =
    "That passage spans more than one line. Pass text from one line, or use replace.";

enum class MemoryEditKind : std::uint8_t {
  // MEMORY.md is not the file the editor read; `current_hash` is its hash now.
  changed,
  // The new content is over the size limit.
  too_large,
  // The file system refused; the message is its text.
  io,
  // An argument check of the edit; the message says what to pass.
  message,
  // The passage to change is not in MEMORY.md.
  passage_not_found,
  // The passage to change is in MEMORY.md more than once.
  passage_not_unique,
};

struct MemoryEditError {
  MemoryEditKind kind = MemoryEditKind::io;
  std::string message;
  std::optional<std::string> current_hash;

  Error to_error() const { return Error(message); }
  friend bool operator==(const MemoryEditError&, const MemoryEditError&) = default;
};

MemoryEditError memory_changed_error(std::string current_hash);
MemoryEditError memory_too_large_error();
MemoryEditError memory_io_error(const Error& cause);
MemoryEditError memory_message_error(std::string text);
// "{file name} cannot be read as a memory file (a link, over 1 MiB, or not
// UTF-8 text); nothing was written"
MemoryEditError unreadable_memory_error(const std::filesystem::path& file);
MemoryEditError passage_not_found_error();
// "That passage appears {places} times in MEMORY.md. Pass a longer, unique
// passage."
MemoryEditError passage_not_unique_error(std::size_t places);

// A memory edit's value or its MemoryEditError.
template <class T>
class [[nodiscard]] MemoryEditResult {
 public:
  MemoryEditResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  MemoryEditResult(MemoryEditError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  T& operator*() & { return std::get<0>(state_); }
  const T& operator*() const& { return std::get<0>(state_); }
  T&& operator*() && { return std::get<0>(std::move(state_)); }
  const T* operator->() const { return &std::get<0>(state_); }
  const MemoryEditError& error() const& { return std::get<1>(state_); }
  MemoryEditError&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, MemoryEditError> state_;
};

using MemoryEditStatus = MemoryEditResult<std::monostate>;

}  // namespace zelto::memory
