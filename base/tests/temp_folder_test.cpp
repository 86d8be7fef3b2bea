// Test folders go with everything in them, whatever a test did to them.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "base/tests/support/child_test_run.hpp"
#include "base/tests/support/scoped_temp_root.hpp"
#include "base/tests/support/temp_folder.hpp"

namespace zelto::testing {
namespace {

namespace fs = std::filesystem;

// As another user than root, whom no folder's rights stop.
ZELTO_CHILD_BODY(TempFolderOfLockedFolders) {
  drop_root_privileges();
  fs::path kept;
  const TempFolder outside;
  {
    const TempFolder folder;
    kept = folder.path();
    fs::create_directories(folder.path() / "a" / "locked" / "inner");
    folder.write("a/locked/inner/file", "x");
    fs::create_directory_symlink(outside.path(), folder.path() / "link");
    fs::permissions(folder.path() / "a" / "locked" / "inner", fs::perms::none);
    fs::permissions(folder.path() / "a" / "locked", fs::perms::none);
  }
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(outside.path())) << "a link is removed, never followed";
}

TEST(TempFolder, GoesWithFoldersATestLockedAndLinksItMade) {
  EXPECT_TRUE(exited_cleanly(run_child_body("TempFolderOfLockedFolders")));
}

TEST(ScopedTempRoot, HoldsTheFoldersMadeWhileItLivesAndTakesThemWithIt) {
  const fs::path outer = fs::temp_directory_path();
  fs::path root;
  std::optional<TempFolder> left_behind;
  {
    const ScopedTempRoot scope;
    left_behind.emplace();
    root = left_behind->path().parent_path();
    EXPECT_EQ(root.parent_path(), outer);
    EXPECT_EQ(fs::temp_directory_path(), root);
  }
  EXPECT_FALSE(fs::exists(root)) << "what a dying child leaves goes with the root";
  EXPECT_EQ(fs::temp_directory_path(), outer);
  left_behind.reset();
}

}  // namespace
}  // namespace zelto::testing
