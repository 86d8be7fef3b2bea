// Reading a data-folder JSON file that must not be overwritten unseen when it
// is damaged: the reader says why it gave nothing, so the caller can set a
// damaged file aside before a later save replaces the only copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/clock.hpp"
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

// A file that is there and readable but no valid record, found while the
// App opens: with `may_write` it is set aside (set_aside_file at the
// clock's whole seconds), so that a later save cannot overwrite what may
// be the only copy of a secret. Either way one ERROR line under zelto::app,
// "reading {name}; opening without it", names the file (`path`) and where
// it went (`moved_to`) or why it could not (`error`).
void report_invalid_file(const std::filesystem::path& path, bool may_write, const Clock& clock);

// The record of a checked file, after report_invalid_file for an invalid one.
template <class T>
std::optional<T> take_checked_file(CheckedFile<T> file, const std::filesystem::path& path, bool may_write,
                                   const Clock& clock) {
  if (file.problem == FileProblem::invalid) report_invalid_file(path, may_write, clock);
  return std::move(file.record);
}

}  // namespace zelto::data_folder
