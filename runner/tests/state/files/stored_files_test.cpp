/*
 * Exercises the files folder under a home folder, where an attachment lies under its id and its
 * kept inline image beside it with .inline.json added. The tests write and look up through the
 * functions, then compare with what is on the disk, including leftovers. The half-written case
 * runs in a child process, because it changes limits that hold for a whole process. The last test
 * covers the ids themselves, both newly made ones and proposed ones.
 */
#include "runner/src/state/files/stored_files.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>

#include "base/src/text/regex.hpp"
#include "base/tests/support/child_test_run.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/state/files/attachment_ids.hpp"
#include "runner/tests/support/file_checks.hpp"

namespace zelto::files {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Directory order is unspecified, so the names are sorted before they are compared. With the error
// code a folder that cannot be opened gives an empty list instead of an exception.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StoredFiles, RefusedNamesReachNoPath) {
  TempFolder home;
  // Outside the files folder: what a refused name must never touch.
  const fs::path secret = home.write("identity.json", "secret");
  // Besides separators and dot names, the list holds control characters (the last name ends in
  // U+0085) and x.inline.json, which would collide with the kept image of an attachment x. The
  // explicit length 3 keeps the zero byte and the b after it.
  const std::vector<std::string> refused = {"",           ".",         "..",           "../identity.json",
                                            "a/b",        "/etc/passwd", "a\\b",       "c:x",
                                            "x.inline.json", std::string("a\0b", 3), "a\nb", "att-\xC2\x85"};
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    const auto path = stored_file_path(home.path(), name);
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error().message(), "Invalid attachment id");
    EXPECT_FALSE(inline_image_cache_path(home.path(), name).ok());
    EXPECT_FALSE(stored_file_exists(home.path(), name));
    EXPECT_EQ(write_stored_file(home.path(), name, "overwritten").error().message(), "Invalid attachment id");
  }
  EXPECT_EQ(testing::read_file(secret), "secret");
  // The name is checked before the folder is made, so refused writes leave not even an empty files
  // folder.
  EXPECT_FALSE(fs::exists(home.path() / "files"));

  // A valid id gives a path although the files folder does not exist yet: building the path does
  // not need the file.
  EXPECT_EQ(stored_file_path(home.path(), "att-Photo-1").value(), home.path() / "files" / "att-Photo-1");
  EXPECT_EQ(inline_image_cache_path(home.path(), "att-1").value(), home.path() / "files" / "att-1.inline.json");
}

TEST(StoredFiles, ExistsOnlyForARegularFileOfTheFolder) {
  TempFolder home;
  const fs::path files = home.path() / "files";
  // Nothing creates the files folder beforehand, so the write has to do it.
  ASSERT_TRUE(write_stored_file(home.path(), "att-a", "bytes").ok());
  EXPECT_TRUE(stored_file_exists(home.path(), "att-a"));
  EXPECT_EQ(testing::read_file(files / "att-a"), "bytes");
  EXPECT_EQ(testing::file_mode(files / "att-a"), 0600u);
  EXPECT_FALSE(stored_file_exists(home.path(), "att-missing"));
  fs::create_directory(files / "att-folder");
  EXPECT_FALSE(stored_file_exists(home.path(), "att-folder"));
  // A link planted in the folder does not count, whatever it points at.
  fs::create_symlink(home.write("outside", "x"), files / "att-link");
  EXPECT_FALSE(stored_file_exists(home.path(), "att-link"));
}

TEST(StoredFiles, ReplacingAFileDropsItsKeptImage) {
  TempFolder home;
  const fs::path files = home.path() / "files";
  ASSERT_TRUE(write_stored_file(home.path(), "att-a", "old").ok());
  // The kept images are planted by hand, one for the file about to be replaced and one for another
  // id. An image left from the old bytes would otherwise be served for the new ones, and clearing
  // too much would lose att-b's.
  home.write("files/att-a.inline.json", R"({"Err":"old image"})");
  home.write("files/att-b.inline.json", R"({"Err":"other"})");
  ASSERT_TRUE(write_stored_file(home.path(), "att-a", "new").ok());
  EXPECT_EQ(testing::read_file(files / "att-a"), "new");
  EXPECT_EQ(folder_names(files), (std::vector<std::string>{"att-a", "att-b.inline.json"}));
}

// A write the file size limit stops half-way: the stored file stays as it
// was, or absent, and no temporary is left to be taken for it.
ZELTO_CHILD_BODY(StoredFileWriteStoppedHalfWay) {
  TempFolder home;
  ASSERT_TRUE(write_stored_file(home.path(), "att-old", "old bytes").ok());
  // By default this signal ends the process when a write passes the size limit. Ignored, it lets
  // the write fail with EFBIG, which is the "File too large" below.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  // Only the soft limit is lowered. The 10000 bytes pass 4096, so the write can begin but cannot
  // finish.
  limit.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const std::string large(10000, 'n');
  const Status replaced = write_stored_file(home.path(), "att-old", large);
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error().message(), "File too large");
  EXPECT_FALSE(write_stored_file(home.path(), "att-new", large).ok());
  EXPECT_EQ(testing::read_file(home.path() / "files" / "att-old"), "old bytes");
  EXPECT_TRUE(stored_file_exists(home.path(), "att-old"));
  EXPECT_FALSE(stored_file_exists(home.path(), "att-new"));
  // Listing the whole folder also catches a temporary under any other name, which the lookups
  // above would miss.
  EXPECT_EQ(folder_names(home.path() / "files"), std::vector<std::string>{"att-old"});
}

TEST(StoredFiles, AWriteStoppedHalfWayLeavesTheOldFile) {
  // The size limit and the ignored signal would otherwise stay in force for the tests that run
  // later in this process.
  EXPECT_TRUE(testing::exited_cleanly(testing::run_child_body("StoredFileWriteStoppedHalfWay")));
}

TEST(AttachmentIds, NewIdsAndProposals) {
  const auto shape = Regex::compile("^att-[0-9a-f]{12}$").value();
  std::set<std::string> made;
  for (int i = 0; i < 50; ++i) {
    const std::string id = new_attachment_id();
    EXPECT_TRUE(shape.search(id)) << id;
    made.insert(id);
  }
  // The set drops duplicates, so 50 entries mean 50 different ids. Twelve hex digits are 48 bits,
  // which makes a chance repeat among 50 negligible.
  EXPECT_EQ(made.size(), 50u);

  // The prefix and 44 letters make 48 characters, the longest id kept; the case with 45 is one too
  // long. The other refusals are an underscore, a capital prefix, a letter outside ASCII, a
  // missing prefix and a dot.
  const std::string longest = "att-" + std::string(44, 'a');
  struct Case {
    std::string id;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"att-Photo-1", true}, {longest, true},  {"att-" + std::string(45, 'b'), false}, {"att-abc_1", false},
      {"ATT-1", false},      {"att-\xC3\xA9", false}, {"photo", false}, {"att-x.y", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_attachment_id_proposal(c.id), c.kept) << c.id;
}

}  // namespace
}  // namespace zelto::files
