// Reading a data-folder JSON file that must not be overwritten unseen when it
// is damaged: the reader says why it gave nothing, so the caller can set a
// damaged file aside before a later save replaces the only copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto::data_folder {

enum class FileProblem : std::uint8_t {
  missing,     // no such file
  unreadable,  // present, but its bytes could not be read (a folder, no permission)
  invalid,     // read, but not a valid record
};

template <class T>
struct CheckedFile {
  std::optional<T> record;
  // Set exactly when `record` is absent.
  std::optional<FileProblem> problem;
};

// The file's bytes, or why there are none.
struct FileBytes {
  std::optional<std::string> bytes;
  FileProblem problem = FileProblem::missing;
};
FileBytes read_checked_bytes(const std::filesystem::path& path);

// Whether `text`, after leading JSON white space, opens an object: the
// files hold one object, never the array form of a record, and a
// byte-order mark makes them invalid.
bool starts_with_object(std::string_view text);

// The record that `read` makes of the file's object text.
template <class T, class Read>
CheckedFile<T> read_checked_json_file(const std::filesystem::path& path, Read&& read) {
  FileBytes file = read_checked_bytes(path);
  if (!file.bytes) return {std::nullopt, file.problem};
  if (!starts_with_object(*file.bytes)) return {std::nullopt, FileProblem::invalid};
  Result<T> record = read(std::string_view(*file.bytes));
  if (!record.ok()) return {std::nullopt, FileProblem::invalid};
  return {std::move(*record), std::nullopt};
}

// "{name}.bad-{unix_seconds}" beside `path`.
std::filesystem::path set_aside_path(const std::filesystem::path& path, std::int64_t unix_seconds);

// Renames the file to its set-aside path; the system's error on failure.
Result<std::filesystem::path> set_aside_file(const std::filesystem::path& path, std::int64_t unix_seconds);

}  // namespace zelto::data_folder
