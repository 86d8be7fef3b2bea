/*
 * Times the sqlite3 command line program on a private copy of a database, so the script's writes
 * never reach the original.
 */
#include "runner/tests/support/sqlite3_shell.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "base/tests/support/temp_folder.hpp"

namespace zelto::testing {

double sqlite3_shell_seconds(const std::filesystem::path& database, const std::string& script) {
  namespace fs = std::filesystem;
  TempFolder folder;
  const fs::path copy = folder.path() / "peer.sqlite3";
  fs::copy_file(database, copy);
  // What the store has not checkpointed yet lives in its log.
  if (fs::path wal = database.string() + "-wal"; fs::exists(wal)) fs::copy_file(wal, copy.string() + "-wal");
  const fs::path script_path = folder.path() / "script.sql";
  // The temporary stream closes at the end of this statement, so the whole script is on disk
  // before the shell reads it.
  std::ofstream(script_path) << "PRAGMA synchronous = NORMAL;\n" << script;
  const std::string command = "sqlite3 '" + copy.string() + "' < '" + script_path.string() + "' > /dev/null";
  // Copying is not timed, but starting the shell process is.
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) std::abort();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace zelto::testing
