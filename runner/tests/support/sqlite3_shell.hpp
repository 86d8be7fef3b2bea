// The sqlite3 shell as the peer of the store's benchmarks.
#pragma once

#include <filesystem>
#include <string>

namespace zelto::testing {

// Runs `script` through the sqlite3 shell on a copy of `database` (with its
// write-ahead log) after PRAGMA synchronous = NORMAL; the shell's wall time
// in seconds. A failing shell aborts.
double sqlite3_shell_seconds(const std::filesystem::path& database, const std::string& script);

}  // namespace zelto::testing
