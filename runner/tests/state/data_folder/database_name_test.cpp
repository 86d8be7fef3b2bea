// The database file's name, its one-time move, the data folder's names and
// folder creation.
#include "runner/src/state/data_folder/database_name.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "base/tests/support/temp_folder.hpp"
#include "runner/src/state/data_folder/folders.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/tests/support/file_checks.hpp"

namespace zelto::data_folder {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// The variable is taken as it stands or not at all. Either kind of slash, nothing but white space,
// or bytes that are not UTF-8 lead to the default name; blanks around other text are kept, so "
// x.db " is not trimmed.
TEST(DatabaseName, ChoosesTheName) {
  struct Case {
    std::optional<std::string> variable;
    std::string_view expected;
  };
  const Case cases[] = {
      {std::nullopt, "zelto.sqlite3"},
      {std::string("x.db"), "x.db"},
      {std::string(" x.db "), " x.db "},
      {std::string("a/b.db"), "zelto.sqlite3"},
      {std::string("a\\b.db"), "zelto.sqlite3"},
      {std::string("/x.db"), "zelto.sqlite3"},
      {std::string(""), "zelto.sqlite3"},
      {std::string("   "), "zelto.sqlite3"},
      {std::string("\t\u3000\n"), "zelto.sqlite3"},  // Unicode white space only
      {std::string("x\xFF.db"), "zelto.sqlite3"},    // not UTF-8
      {std::string("b\u00e4r.db"), "b\u00e4r.db"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(database_file_name_from(c.variable), c.expected) << c.variable.value_or("(unset)");
  }
}

// The variable changes between calls within one process, so a name remembered from the first call
// would fail here.
TEST(DatabaseName, ReadsTheVariableOnEveryCall) {
  ::unsetenv("ZELTO_DATABASE_NAME");
  EXPECT_EQ(choose_database_file_name(), "zelto.sqlite3");
  ::setenv("ZELTO_DATABASE_NAME", "one.db", 1);
  EXPECT_EQ(choose_database_file_name(), "one.db");
  EXPECT_EQ(database_path("/d"), fs::path("/d/one.db"));
  ::setenv("ZELTO_DATABASE_NAME", "two.db", 1);
  // An empty folder adds no slash: the result is the bare name, relative to the current folder.
  EXPECT_EQ(database_path(""), fs::path("two.db"));
}

// The variable is unset first because database_path reads it on each call, and a value left by an
// earlier test would change the expected name.
TEST(DataFolderPaths, JoinTheNames) {
  ::unsetenv("ZELTO_DATABASE_NAME");
  const fs::path home("/h/.zelto");
  EXPECT_EQ(catalog_json_path(home), "/h/.zelto/catalog.json");
  EXPECT_EQ(marketplace_json_path(home), "/h/.zelto/marketplace.json");
  EXPECT_EQ(machine_json_path(home), "/h/.zelto/machine.json");
  EXPECT_EQ(identity_json_path(home), "/h/.zelto/identity.json");
  EXPECT_EQ(settings_json_path(home), "/h/.zelto/settings.json");
  EXPECT_EQ(credentials_json_path(home), "/h/.zelto/credentials.json");
  EXPECT_EQ(mcp_json_path(home), "/h/.zelto/mcp.json");
  EXPECT_EQ(files_folder_path(home), "/h/.zelto/files");
  EXPECT_EQ(database_path(home), "/h/.zelto/zelto.sqlite3");
  // The current folder as data folder gives bare names.
  EXPECT_EQ(settings_json_path(""), "settings.json");
  EXPECT_EQ(database_path(""), "zelto.sqlite3");
}

// Creates the file or cuts an existing one to the given content, which is empty by default.
void touch(const fs::path& path, std::string_view content = "") { std::ofstream(path, std::ios::binary) << content; }

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Folder listings have no fixed order. Sorting means the expected lists below must be written in
  // sorted order as well.
  std::sort(names.begin(), names.end());
  return names;
}

// The database file decides for its companions: a lone "-wal" stays where it is. Nothing moves
// either if a file of the configured name exists, so it is never overwritten, or if that name is
// the default one.
TEST(DatabaseName, MovesTheDefaultDatabaseOnce) {
  struct Case {
    std::string_view name;
    std::vector<std::string> before;
    std::string configured;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"database and log move", {"zelto.sqlite3", "zelto.sqlite3-wal"}, "x.db", {"x.db", "x.db-wal"}},
      {"all three move",
       {"zelto.sqlite3", "zelto.sqlite3-shm", "zelto.sqlite3-wal"},
       "x.db",
       {"x.db", "x.db-shm", "x.db-wal"}},
      {"configured file exists", {"x.db", "zelto.sqlite3"}, "x.db", {"x.db", "zelto.sqlite3"}},
      {"no default database", {"zelto.sqlite3-wal"}, "x.db", {"zelto.sqlite3-wal"}},
      {"the default name", {"zelto.sqlite3"}, "zelto.sqlite3", {"zelto.sqlite3"}},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    for (const std::string& name : c.before) touch(folder.path() / name, name);
    ASSERT_TRUE(migrate_database_name(folder.path(), c.configured).ok()) << c.name;
    // Compares the full listing, so a copy left under the old name would fail as much as a missing
    // file.
    EXPECT_EQ(names_in(folder.path()), c.after) << c.name;
  }
  // Contents travel with their names.
  TempFolder folder;
  touch(folder.path() / "zelto.sqlite3", "db");
  touch(folder.path() / "zelto.sqlite3-wal", "log");
  ASSERT_TRUE(migrate_database_name(folder.path(), "x.db").ok());
  std::ifstream in(folder.path() / "x.db-wal");
  // Read back from the log rather than the database, to show that each companion keeps its own
  // bytes under the new name.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "log");
}

// Pins the order of the renames: "-wal", then "-shm", then the database itself. With "-shm"
// blocked, the first has moved and the database has not, so the default database is still found
// under its old name.
TEST(DatabaseName, StopsAtTheFirstFailingRename) {
  TempFolder folder;
  touch(folder.path() / "zelto.sqlite3");
  touch(folder.path() / "zelto.sqlite3-wal");
  touch(folder.path() / "zelto.sqlite3-shm");
  // A folder in the way of the -shm file's new name.
  fs::create_directories(folder.path() / "x.db-shm");
  const Status moved = migrate_database_name(folder.path(), "x.db");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().message(), "Is a directory");
  EXPECT_TRUE(fs::exists(folder.path() / "x.db-wal")) << "moved before the failure";
  EXPECT_TRUE(fs::exists(folder.path() / "zelto.sqlite3-shm"));
  EXPECT_TRUE(fs::exists(folder.path() / "zelto.sqlite3")) << "not moved after the failure";
}

TEST(Folders, CreatesMissingFoldersPrivateAndLeavesOthers) {
  TempFolder folder;
  fs::create_directories(folder.path() / "open");
  ::chmod((folder.path() / "open").c_str(), 0755);
  // Two levels are missing below a folder that exists with wider permissions. Only the two that
  // get created may come out as 0700.
  const fs::path deep = folder.path() / "open" / "a" / "b";
  ASSERT_TRUE(create_folder_all(deep).ok());
  EXPECT_EQ(testing::file_mode(folder.path() / "open"), 0755u) << "an existing folder keeps its mode";
  EXPECT_EQ(testing::file_mode(folder.path() / "open" / "a"), 0700u);
  EXPECT_EQ(testing::file_mode(deep), 0700u);
  EXPECT_TRUE(create_folder_all(deep).ok()) << "an existing folder is no error";
  EXPECT_TRUE(create_folder_all("").ok()) << "the empty path does nothing";
  // The empty last part makes the path end in a slash, which must still create "trailing" and
  // report no error.
  EXPECT_TRUE(create_folder_all(folder.path() / "trailing" / "").ok());
  EXPECT_TRUE(fs::is_directory(folder.path() / "trailing"));

  touch(folder.path() / "file");
  // A file in the middle of the path and a file at its end are told apart: the first is "Not a
  // directory", the second "File exists". An existing name is therefore accepted only if it is a
  // folder.
  const Status blocked = create_folder_all(folder.path() / "file" / "below");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().message(), "Not a directory");
  const Status file_itself = create_folder_all(folder.path() / "file");
  ASSERT_FALSE(file_itself.ok());
  EXPECT_EQ(file_itself.error().message(), "File exists");
}

}  // namespace
}  // namespace zelto::data_folder
