/*
 * Chooses the database's file name from the environment and moves a database with its companion
 * files from the default name to the chosen one. An unusable name falls back to the default, for
 * which the move does nothing.
 */
#include "runner/src/state/data_folder/database_name.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "base/src/json/scalar_text.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/state/data_folder/system_error.hpp"

namespace zelto::data_folder {
namespace {

bool has_metadata(const std::filesystem::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::string database_file_name_from(const std::optional<std::string>& variable) {
  if (!variable || !json::is_valid_utf8(*variable) || text::trim_unicode(*variable).empty() ||
      variable->find_first_of("/\\") != std::string::npos) {
    return std::string(default_database_name);
  }
  return *variable;
}

std::string choose_database_file_name() {
  const char* value = std::getenv(database_name_variable);
  return database_file_name_from(value ? std::optional<std::string>(value) : std::nullopt);
}

Status migrate_database_name(const std::filesystem::path& home, std::string_view name) {
  if (name == default_database_name) return ok_status();
  // A file already under the chosen name is never replaced; this also ends the migration once the
  // main file has moved.
  if (has_metadata(home / name)) return ok_status();
  const std::filesystem::path old_database = home / default_database_name;
  if (!has_metadata(old_database)) return ok_status();
  // The database file goes last: while it keeps its old name, a failed move
  // is retried at the next start.
  for (std::string_view ending : {"-wal", "-shm", ""}) {
    std::filesystem::path from = old_database;
    from += ending;
    // Companions may be absent, or may have moved in an earlier attempt that failed later; a retry
    // passes over them.
    if (!has_metadata(from)) continue;
    std::filesystem::path to = home / name;
    // The ending is added without a separator: for the name work.db, zelto.sqlite3-wal becomes
    // work.db-wal.
    to += ending;
    if (std::rename(from.c_str(), to.c_str()) != 0) return fail(last_system_error());
  }
  return ok_status();
}

}  // namespace zelto::data_folder
