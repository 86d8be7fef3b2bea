/*
 * Keeps a prepared image outcome on disk as JSON, and on loading turns every failure into an empty
 * result, so the caller handles a bad cache just like a missing one.
 */
#include "runner/src/state/files/image_outcome.hpp"

#include "runner/src/state/data_folder/atomic_file.hpp"
#include "runner/src/state/files/file_copy.hpp"

namespace zelto::files {

Status save_image_outcome(const std::filesystem::path& path, const chat::InlineOutcome& outcome) {
  return data_folder::write_file_atomically(path, chat::inline_cache_json(outcome));
}

std::optional<chat::InlineOutcome> load_image_outcome(const std::filesystem::path& path) {
  auto text = read_bounded_regular_file(path, max_image_outcome_bytes);
  if (!text) return std::nullopt;
  auto outcome = chat::read_inline_cache_json(*text);
  if (!outcome) return std::nullopt;
  return std::move(*outcome);
}

}  // namespace zelto::files
