/*
 * Checks that replace_file_contents either puts the full new content in place or leaves the old
 * content, and that it keeps what belongs to the file: mode, owner, symlinks and hard links. The
 * failure half runs in a child process under a small file size limit, told by environment
 * variables which file to write and whether the signal may kill it. The other tests call the
 * function directly and then look at the folder, also for leftover temporary files.
 */
#include "agent/src/tools/file_replace.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/tests/support/child_test_run.hpp"
#include "base/tests/support/image_helpers.hpp"
#include "base/tests/support/temp_folder.hpp"

namespace zelto::tools {
namespace {

namespace fs = std::filesystem;
using zelto::testing::read_binary;

constexpr const char* kTargetVariable = "ZELTO_REPLACE_TARGET";
// Its presence alone counts, not its value.
constexpr const char* kSignalVariable = "ZELTO_REPLACE_KEEP_SIGNAL";

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Directory iteration has no fixed order, so the names are sorted to be comparable.
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const fs::path& path) {
  struct stat status;
  // lstat reports on a symlink itself rather than on what it points to.
  EXPECT_EQ(::lstat(path.c_str(), &status), 0);
  return status.st_mode;
}

// In the child: writes 1 MiB under a 64 KiB file size limit. Without the
// signal the write fails with EFBIG; with it, the process dies midway.
ZELTO_CHILD_BODY(WritingPastItsFileSizeLimit) {
  const char* target = std::getenv(kTargetVariable);
  ASSERT_NE(target, nullptr);
  if (std::getenv(kSignalVariable) == nullptr) ::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{65536, 65536};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const Status written = replace_file_contents(target, std::string(1 << 20, 'n'));
  // Reached in the run that ignores the signal; in the other one the process dies inside the call
  // above.
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message(), "File too large");
}

TEST(ReplaceFileContents, FailingMidwayKeepsTheOldContent) {
  for (bool killed : {false, true}) {
    zelto::testing::TempFolder folder;
    const fs::path file = folder.write("kept.txt", "the old content\n");
    std::vector<std::string> variables = {std::string(kTargetVariable) + "=" + file.string()};
    if (killed) variables.push_back(std::string(kSignalVariable) + "=1");
    const int status = zelto::testing::run_child_body("WritingPastItsFileSizeLimit", variables).status;
    if (killed) {
      // A killed process cannot clean up after itself, so the folder listing is checked in the
      // other branch alone. The old content must survive in both.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      // The failed write removed its temporary file.
      EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"kept.txt"});
    }
    EXPECT_EQ(read_binary(file), "the old content\n") << killed;
  }
}

TEST(ReplaceFileContents, KeepsModeLinksAndOwner) {
  zelto::testing::TempFolder folder;
  const fs::path file = folder.write("mode.txt", "old");
  // 0640 differs from what a new file would get under the common umask 022, so losing the old mode
  // would show.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(replace_file_contents(file, "new").ok());
  EXPECT_EQ(read_binary(file), "new");
  // 07777 drops the file type bits that st_mode also holds.
  EXPECT_EQ(mode_of(file) & 07777, 0640u);

  // A new file gets 0666 less the umask.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(replace_file_contents(folder.path() / "fresh.txt", "x").ok());
  ::umask(mask);
  EXPECT_EQ(mode_of(folder.path() / "fresh.txt") & 07777, 0644u);

  // A symlink stays a link; its target gets the content.
  const fs::path target = folder.write("target.txt", "old target");
  fs::create_directory(folder.path() / "links");
  // The link text is relative to the folder of the link, not to the working directory, so
  // following it wrongly would miss target.txt.
  fs::create_symlink("../target.txt", folder.path() / "links/link.txt");
  ASSERT_TRUE(replace_file_contents(folder.path() / "links/link.txt", "through the link").ok());
  EXPECT_TRUE(fs::is_symlink(folder.path() / "links/link.txt"));
  EXPECT_EQ(read_binary(target), "through the link");

  // A dangling link creates its target.
  fs::create_symlink("made.txt", folder.path() / "dangling");
  // The target is missing here, so the link has to be followed without requiring that it leads to
  // an existing file.
  ASSERT_TRUE(replace_file_contents(folder.path() / "dangling", "made").ok());
  EXPECT_TRUE(fs::is_symlink(folder.path() / "dangling"));
  EXPECT_EQ(read_binary(folder.path() / "made.txt"), "made");

  // Hard links keep sharing one file: it is written in place.
  const fs::path first = folder.write("first.txt", "shared");
  fs::create_hard_link(first, folder.path() / "second.txt");
  ASSERT_TRUE(replace_file_contents(first, "both see this").ok());
  EXPECT_EQ(read_binary(folder.path() / "second.txt"), "both see this");
  // Renaming a new file over first.txt would split the pair: second.txt would still read "shared"
  // and the count would drop to 1.
  EXPECT_EQ(fs::hard_link_count(first), 2u);

  // Giving a file to another user normally takes root, so other users skip this part.
  if (::geteuid() == 0) {
    const fs::path owned = folder.write("owned.txt", "someone else's");
    ASSERT_EQ(::chown(owned.c_str(), 4242, 4343), 0);
    ASSERT_TRUE(replace_file_contents(owned, "still theirs").ok());
    struct stat status;
    ASSERT_EQ(::stat(owned.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 4242u);
    EXPECT_EQ(status.st_gid, 4343u);
  }
  // No temporary file is left behind.
  for (const std::string& name : names_in(folder.path())) EXPECT_FALSE(name.starts_with(".")) << name;
}

TEST(ReplaceFileContents, SpecialFilesAreWrittenInPlaceOrRefused) {
  zelto::testing::TempFolder folder;
  const fs::path fifo = folder.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // With no reader, a blocking open for writing would wait forever. The expected message is that
  // of ENXIO, which a non-blocking open returns in this case.
  const Status unread = replace_file_contents(fifo, "nobody reads this");
  ASSERT_FALSE(unread.ok());
  EXPECT_EQ(unread.error().message(), "No such device or address");
  // A device has to be written through; a rename would put a regular file in its place.
  EXPECT_TRUE(replace_file_contents("/dev/null", "discarded").ok());
  fs::create_directory(folder.path() / "folder");
  const Status folder_write = replace_file_contents(folder.path() / "folder", "x");
  ASSERT_FALSE(folder_write.ok());
  EXPECT_EQ(folder_write.error().message(), "Is a directory");
  // Missing parent folders are an error and are not created.
  const Status missing_parent = replace_file_contents(folder.path() / "no/such/file", "x");
  ASSERT_FALSE(missing_parent.ok());
  EXPECT_EQ(missing_parent.error().message(), "No such file or directory");
}

}  // namespace
}  // namespace zelto::tools
