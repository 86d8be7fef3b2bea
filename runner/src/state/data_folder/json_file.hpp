// The one rule for the data folder's JSON files: written pretty (two-space
// indent, no final line break) through write_file_atomically; read back as
// none on any failure, so a damaged file counts as a missing one.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "runner/src/state/data_folder/atomic_file.hpp"
#include "runner/src/state/data_folder/finite_json.hpp"

namespace zelto::data_folder {

// The record that `read` makes of the file's text, or none when the file
// cannot be read or `read` fails; the error is dropped.
template <class T, class Read>
std::optional<T> load_json_file(const std::filesystem::path& path, Read&& read) {
  Result<std::string> bytes = read_file_bytes(path);
  if (!bytes.ok()) return std::nullopt;
  Result<T> record = read(std::string_view(*bytes));
  if (!record.ok()) return std::nullopt;
  return std::move(*record);
}

// The same with the record's own reader.
template <class T>
std::optional<T> load_json_file(const std::filesystem::path& path) {
  return load_json_file<T>(path, [](std::string_view text) { return json::from_json<T>(text); });
}

// Writes the record's pretty text; a text that cannot be produced (a number
// that is not finite) is returned and nothing is written.
template <class T>
Status save_json_file(const std::filesystem::path& path, const T& record) {
  Result<std::string> text = finite_json(record, json::Writer::Style::pretty);
  if (!text.ok()) return fail(std::move(text).error());
  return write_file_atomically(path, *text);
}

}  // namespace zelto::data_folder
