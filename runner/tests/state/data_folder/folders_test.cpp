// Making the data folder ready: a folder of this user, private to them.
#include "runner/src/state/data_folder/folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/tests/support/temp_folder.hpp"
#include "runner/tests/support/file_checks.hpp"

namespace zelto::data_folder {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

TEST(PrepareDataFolder, CreatesOrNarrowsTheFolderAndRefusesWhatIsNotOurs) {
  TempFolder folder;
  // The parent "a" is missing too, so preparing has to create the whole path.
  const fs::path fresh = folder.path() / "a" / ".zelto";
  ASSERT_TRUE(prepare_data_folder(fresh).ok());
  EXPECT_EQ(testing::file_mode(fresh), 0700u);

  const fs::path wide = folder.path() / "wide";
  fs::create_directories(wide);
  ::chmod(wide.c_str(), 0777);
  ASSERT_TRUE(prepare_data_folder(wide).ok());
  // A folder that exists is narrowed here, from 0777 to 0700, whereas create_folder_all leaves an
  // existing folder's mode alone.
  EXPECT_EQ(testing::file_mode(wide), 0700u);

  const fs::path file = folder.write("plain", "x");
  struct Case {
    std::string name;
    fs::path home;
    std::string error;
  };
  // A file at the path itself gets a message of its own. Below a file the system's error is kept
  // and the attempted path put in front, which is why full_text is compared here.
  const Case cases[] = {
      {"a file", file, file.string() + " is not a folder"},
      {"below a file", file / ".zelto", "creating " + (file / ".zelto").string() + ": Not a directory"},
  };
  for (const Case& c : cases) {
    const Status prepared = prepare_data_folder(c.home);
    ASSERT_FALSE(prepared.ok()) << c.name;
    EXPECT_EQ(prepared.error().full_text(), c.error) << c.name;
  }
  EXPECT_EQ(testing::read_file(file), "x");
}

TEST(PrepareDataFolder, RefusesAnotherUsersFolder) {
  // Giving a folder to another user takes root's rights, so the test is skipped for everyone else.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  TempFolder folder;
  const fs::path theirs = folder.path() / "theirs";
  fs::create_directories(theirs);
  ::chmod(theirs.c_str(), 0755);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const Status prepared = prepare_data_folder(theirs);
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error().message(), theirs.string() + " belongs to another user");
  // Root could have changed the mode of this folder, so the unchanged 0755 shows that the owner is
  // checked before anything is narrowed.
  EXPECT_EQ(testing::file_mode(theirs), 0755u);
}

}  // namespace
}  // namespace zelto::data_folder
