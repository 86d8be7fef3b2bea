/*
 * Reads the bytes of a data-folder file together with the reason when there are none, and moves a
 * damaged file out of the way. The header's templates call read_checked_bytes first, then
 * starts_with_object before parsing, and report_invalid_file only for a file that was read but
 * refused.
 */
#include "runner/src/state/data_folder/checked_json_file.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/src/base/log.hpp"
#include "base/src/base/time.hpp"
#include "runner/src/state/data_folder/atomic_file.hpp"
#include "runner/src/state/data_folder/system_error.hpp"

namespace zelto::data_folder {

FileBytes read_checked_bytes(const std::filesystem::path& path) {
  std::error_code code;
  // The link itself is examined, not what it points to: a dangling link is present, so it ends as
  // unreadable instead of missing.
  const auto status = std::filesystem::symlink_status(path, code);
  if (code || status.type() == std::filesystem::file_type::not_found) return {std::nullopt, FileProblem::missing};
  Result<std::string> bytes = read_file_bytes(path);
  if (!bytes.ok()) return {std::nullopt, FileProblem::unreadable};
  // The problem is a filler here; read_checked_json_file looks at it only when the bytes are
  // absent.
  return {std::move(*bytes), FileProblem::missing};
}

void report_invalid_file(const std::filesystem::path& path, bool may_write, const Clock& clock) {
  const std::string message = "reading " + path.filename().string() + "; opening without it";
  if (!may_write) {
    log::error("zelto::app", message, {{"path", path}});
  } else if (auto moved = set_aside_file(path, unix_whole_seconds(wall_time(clock))); moved.ok()) {
    log::error("zelto::app", message, {{"path", path}, {"moved_to", *moved}});
  } else {
    log::error("zelto::app", message, {{"path", path}, {"error", moved.error()}});
  }
}

bool starts_with_object(std::string_view text) {
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    return c == '{';
  }
  return false;
}

std::filesystem::path set_aside_path(const std::filesystem::path& path, std::int64_t unix_seconds) {
  std::filesystem::path aside = path;
  // Appended to the full name, extension included: settings.json at second 1700000000 becomes
  // settings.json.bad-1700000000.
  aside += ".bad-" + std::to_string(unix_seconds);
  return aside;
}

Result<std::filesystem::path> set_aside_file(const std::filesystem::path& path, std::int64_t unix_seconds) {
  std::filesystem::path aside = set_aside_path(path, unix_seconds);
  if (std::rename(path.c_str(), aside.c_str()) != 0) return fail(last_system_error());
  return aside;
}

}  // namespace zelto::data_folder
