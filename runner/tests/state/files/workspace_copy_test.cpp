/*
 * Checks how a stored attachment is copied into a workspace, under attachments, then a folder
 * named by its id, then its cleaned name. Each test puts bytes into a temporary home, asks for the
 * copy and looks at both folders afterwards. The first copy stays even when the stored file
 * changes later. A refused or missing attachment gives none silently, while a copy that fails on
 * the disk gives none and logs a warning.
 */
#include "runner/src/state/files/workspace_copy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/state/files/stored_files.hpp"
#include "runner/tests/support/file_checks.hpp"

namespace zelto::files {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// The test framework builds a new fixture for each test, so both folders start fresh and ids
// cannot clash between tests.
struct WorkspaceCopy : ::testing::Test {
  TempFolder home;
  TempFolder work;

  chat::Attachment stored(std::string id, std::string name, std::string bytes) {
    // Writes before `id` is moved into the record. EXPECT is used because ASSERT returns without a
    // value and so does not compile in a function that returns one.
    EXPECT_TRUE(write_stored_file(home.path(), id, bytes).ok());
    return chat::Attachment{.id = std::move(id), .name = std::move(name), .mime = "text/plain", .size = bytes.size()};
  }
};

TEST_F(WorkspaceCopy, CopiesUnderASafeNameOnce) {
  const chat::Attachment secret = stored("att-1", "../secret.txt", "the file");
  const auto copy = copy_attachment_to_workspace(home.path(), secret, work.path());
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy, work.path() / "attachments" / "att-1" / "_secret.txt");
  EXPECT_EQ(testing::read_file(*copy), "the file");
  // These are the places the name would reach if its .. were followed from the attachments folder
  // or from the att-1 folder.
  EXPECT_FALSE(fs::exists(work.path() / "secret.txt"));
  EXPECT_FALSE(fs::exists(work.path() / "attachments" / "secret.txt"));

  // The second call answers the first copy and writes nothing.
  struct stat before{};
  ASSERT_EQ(::stat(copy->c_str(), &before), 0);
  // The stored bytes now differ, so a second copy would show in the text. The unchanged inode
  // rules out a replacement by rename, and the unchanged time speaks against a rewrite in place.
  ASSERT_TRUE(write_stored_file(home.path(), "att-1", "changed since").ok());
  EXPECT_EQ(copy_attachment_to_workspace(home.path(), secret, work.path()), copy);
  struct stat after{};
  ASSERT_EQ(::stat(copy->c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(testing::read_file(*copy), "the file");

  const chat::Attachment dots = stored("att-2", " .. . ", "dots");
  EXPECT_EQ(copy_attachment_to_workspace(home.path(), dots, work.path()),
            work.path() / "attachments" / "att-2" / "file");
}

TEST_F(WorkspaceCopy, ALinkAtTheCopysPlaceIsReplacedNotFollowed) {
  const chat::Attachment report = stored("att-3", "report.txt", "report");
  const fs::path victim = work.write("victim", "keep me");
  fs::create_directories(work.path() / "attachments" / "att-3");
  // Writing through this link would overwrite the victim file, so the copy must take the link's
  // place as a regular file.
  fs::create_symlink(victim, work.path() / "attachments" / "att-3" / "report.txt");
  const auto copy = copy_attachment_to_workspace(home.path(), report, work.path());
  ASSERT_TRUE(copy);
  EXPECT_FALSE(fs::is_symlink(*copy));
  EXPECT_EQ(testing::read_file(*copy), "report");
  EXPECT_EQ(testing::read_file(victim), "keep me");
}

TEST_F(WorkspaceCopy, NoCopyWithoutAPlainIdOrAStoredFile) {
  const fs::path outside = home.write("identity.json", "secret");
  // The first two ids break the id rule; the third is well formed but has no stored file.
  const std::vector<chat::Attachment> refused = {
      {.id = "../identity.json", .name = "a.txt"},
      {.id = "att-x.inline.json", .name = "a.txt"},
      {.id = "att-missing", .name = "a.txt"},
  };
  testing::LogCapture log;
  for (const chat::Attachment& attachment : refused) {
    EXPECT_EQ(copy_attachment_to_workspace(home.path(), attachment, work.path()), std::nullopt) << attachment.id;
  }
  // A link in the files folder leads nowhere either.
  fs::create_directories(home.path() / "files");
  fs::create_symlink(outside, home.path() / "files" / "att-link");
  EXPECT_EQ(copy_attachment_to_workspace(home.path(), {.id = "att-link", .name = "a"}, work.path()), std::nullopt);
  // Refusal comes before any folder is made in the workspace, and the empty log shows that it is
  // no warning.
  EXPECT_FALSE(fs::exists(work.path() / "attachments"));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(WorkspaceCopy, AFailedCopyIsLoggedAndGivesNone) {
  const chat::Attachment notes = stored("att-4", "notes.txt", "notes");
  // A regular file where the attachments folder belongs makes creating the folders fail with
  // ENOTDIR, the "Not a directory" in the log line.
  work.write("attachments", "a file where the folder goes");
  testing::LogCapture log;
  EXPECT_EQ(copy_attachment_to_workspace(home.path(), notes, work.path()), std::nullopt);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], " WARN copying an attachment into the workspace error=Not a directory name=notes.txt");
}

}  // namespace
}  // namespace zelto::files
