// The database file's name, and the one-time move of a database kept under
// the default name to a configured one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto::data_folder {

inline constexpr std::string_view default_database_name = "zelto.sqlite3";
inline constexpr const char* database_name_variable = "ZELTO_DATABASE_NAME";

// The variable's value (raw bytes; none when unset) when it is valid UTF-8,
// not blank after trimming Unicode white space, and holds neither "/" nor
// "\"; it is then taken untrimmed. Otherwise "zelto.sqlite3". A name, never
// a path.
std::string database_file_name_from(const std::optional<std::string>& variable);

// database_file_name_from(ZELTO_DATABASE_NAME), read anew on every call.
std::string choose_database_file_name();

// For a configured name other than the default, when the data folder holds
// no file of that name but does hold "zelto.sqlite3": renames
// "zelto.sqlite3-wal", "zelto.sqlite3-shm" and "zelto.sqlite3", each that
// exists, in that order, to the name with the same ending. The first
// failing rename is returned (the system's error); files moved before it
// keep their new names. A file exists when its metadata can be read.
Status migrate_database_name(const std::filesystem::path& home, std::string_view name);

}  // namespace zelto::data_folder
