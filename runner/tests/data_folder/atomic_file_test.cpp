// Replacing files whole through a private temporary sibling.
#include "runner/src/data_folder/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "base/tests/support/child_test_run.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/tests/support/file_checks.hpp"


namespace zelto::data_folder {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// The temporaries a failed write left in `folder`, as (pid, number).
std::vector<std::pair<std::uint64_t, std::uint64_t>> left_temporaries(const fs::path& folder, std::string_view stem) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> found;
  // The stem is the target's name without its last extension, so the files of settings.json are
  // found under "settings.tmp-".
  const std::string prefix = std::string(stem) + ".tmp-";
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string rest = name.substr(prefix.size());
    // The process id holds no dash, so the first dash separates it from the number.
    const auto dash = rest.find('-');
    found.emplace_back(std::stoull(rest.substr(0, dash)), std::stoull(rest.substr(dash + 1)));
  }
  // Directory iteration has no fixed order. Sorting by process id and then by number lets callers
  // compare the whole list.
  std::sort(found.begin(), found.end());
  return found;
}

// The number the next write takes, learnt from a write that cannot rename.
std::uint64_t next_number(const fs::path& folder) {
  // A folder stands at the target, so the rename fails and the temporary stays behind with its
  // number in its name. The probe uses up that number itself, hence the 1 added at the end.
  // Earlier probes leave files too, so the new one is found by comparing the folder before and
  // after.
  const fs::path blocked = folder / "probe";
  fs::create_directories(blocked);
  const auto before = left_temporaries(folder, "probe");
  EXPECT_FALSE(write_file_atomically(blocked, "x").ok());
  auto after = left_temporaries(folder, "probe");
  std::erase_if(after, [&](const auto& t) { return std::find(before.begin(), before.end(), t) != before.end(); });
  EXPECT_EQ(after.size(), 1u);
  return after.empty() ? 0 : after.front().second + 1;
}

TEST(AtomicFile, NamesTheTemporaryAfterTheTarget) {
  struct Case {
    fs::path target;
    std::uint64_t n;
    fs::path expected;
  };
  // Only the last extension gives way, so state.tar.gz keeps ".tar". A leading dot starts a name
  // and not an extension, a dot in a folder's name does not matter, and a trailing dot is dropped.
  const Case cases[] = {
      {"settings.json", 0, "settings.tmp-4120-0"},
      {"state.tar.gz", 1, "state.tar.tmp-4120-1"},
      {"files", 2, "files.tmp-4120-2"},
      {".zelto", 3, ".zelto.tmp-4120-3"},
      {"/h/.zelto/plugins/installed.json", 4, "/h/.zelto/plugins/installed.tmp-4120-4"},
      {"dir.d/name", 5, "dir.d/name.tmp-4120-5"},
      {"trailing.", 6, "trailing.tmp-4120-6"},
  };
  for (const Case& c : cases) EXPECT_EQ(temporary_path(c.target, 4120, c.n), c.expected) << c.target;
}

TEST(AtomicFile, WritesPrivateFilesAndCreatesTheirFolders) {
  TempFolder folder;
  // The mask belongs to the whole process, so it is put back right after the write. With it at 0,
  // the modes checked below are the ones the writer asked for.
  const mode_t old_mask = ::umask(0);  // nothing narrows what the writer asks for
  const fs::path target = folder.path() / "a" / "b" / "settings.json";
  const Status written = write_file_atomically(target, "{\n  \"relay_url\": null\n}");
  ::umask(old_mask);
  ASSERT_TRUE(written.ok()) << written.error().message();
  EXPECT_EQ(testing::read_file(target), "{\n  \"relay_url\": null\n}");
  EXPECT_EQ(testing::file_mode(target), 0600u);
  EXPECT_EQ(testing::file_mode(folder.path() / "a"), 0700u);
  EXPECT_EQ(testing::file_mode(folder.path() / "a" / "b"), 0700u);
  EXPECT_TRUE(left_temporaries(target.parent_path(), "settings").empty());

  // Replacing: the new bytes, still private, even over a file that was not.
  ::chmod(target.c_str(), 0644);
  ASSERT_TRUE(write_file_atomically(target, std::string(100000, 'z')).ok());
  EXPECT_EQ(testing::read_file(target), std::string(100000, 'z'));
  // The rename puts a new file in place of the old one, so the 0644 set above does not carry over.
  EXPECT_EQ(testing::file_mode(target), 0600u);
  // Empty content is written like any other: the target becomes an empty file and does not keep
  // its old bytes.
  ASSERT_TRUE(write_file_atomically(target, "").ok());
  EXPECT_EQ(testing::read_file(target), "");
}

TEST(AtomicFile, AFailedRenameReturnsTheErrorAndLeavesTheTemporary) {
  TempFolder folder;
  const fs::path target = folder.path() / "settings.json";
  // A file cannot be renamed over a folder, so the write gets as far as the rename and fails
  // there.
  fs::create_directories(target / "inside");
  const Status written = write_file_atomically(target, "new");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message(), "Is a directory");
  const auto left = left_temporaries(folder.path(), "settings");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].first, static_cast<std::uint64_t>(::getpid()));
  // The name is rebuilt from the process id and number found on disk. The file behind it is
  // complete and private, so the failure came after the content was written.
  const fs::path temporary = temporary_path(target, left[0].first, left[0].second);
  EXPECT_EQ(testing::read_file(temporary), "new");
  EXPECT_EQ(testing::file_mode(temporary), 0600u);
}

TEST(AtomicFile, AFailedFolderCreationIsReturned) {
  TempFolder folder;
  // The stream is a temporary object, closed at the end of the statement, so the file is on disk
  // before the write tries to use it as a folder.
  std::ofstream(folder.path() / "plain") << "x";
  const Status written = write_file_atomically(folder.path() / "plain" / "f.json", "{}");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message(), "File exists");
}

TEST(AtomicFile, SkipsStaleTemporariesAndNeverFollowsLinks) {
  TempFolder folder;
  const std::uint64_t pid = static_cast<std::uint64_t>(::getpid());
  const fs::path target = folder.path() / "credentials.json";
  // Both names are taken before the write starts: n by a plain file and n + 1 by a link.
  const std::uint64_t n = next_number(folder.path());
  // An earlier process with this id left a temporary, and someone put a
  // link where the one after would go.
  std::ofstream(temporary_path(target, pid, n)) << "stale";
  std::ofstream(folder.path() / "victim") << "victim";
  fs::create_symlink(folder.path() / "victim", temporary_path(target, pid, n + 1));

  // The write has to pass over both names and use n + 2. Opening the link's name for writing would
  // have replaced the content of "victim", which is checked below.
  ASSERT_TRUE(write_file_atomically(target, "secret").ok());
  EXPECT_EQ(testing::read_file(target), "secret");
  EXPECT_EQ(testing::read_file(temporary_path(target, pid, n)), "stale");
  EXPECT_EQ(testing::read_file(folder.path() / "victim"), "victim");
  EXPECT_TRUE(fs::is_symlink(temporary_path(target, pid, n + 1)));
  // The probe takes n + 3 and reports the number after it.
  EXPECT_EQ(next_number(folder.path()), n + 4) << "n + 2 was taken by the write";
}

// Eight threads with five failing writes each leave 40 temporaries, and a number handed out twice
// would make the set smaller. The successful writes to the shared file draw numbers as well, so
// the 40 need not be consecutive.
TEST(AtomicFile, ThreadsGetDistinctNumbers) {
  TempFolder folder;
  const fs::path blocked = folder.path() / "blocked";
  fs::create_directories(blocked);
  const fs::path shared = folder.path() / "shared.json";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop changes it while threads run. The
    // references stay valid because the threads are joined before the test ends.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(write_file_atomically(blocked, "x").ok());
        EXPECT_TRUE(write_file_atomically(shared, std::string(4096, static_cast<char>('a' + t))).ok());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto left = left_temporaries(folder.path(), "blocked");
  EXPECT_EQ(left.size(), 40u);
  std::set<std::uint64_t> numbers;
  for (const auto& [pid, n] : left) numbers.insert(n);
  EXPECT_EQ(numbers.size(), 40u);
  // The last rename wins, whole.
  const std::string content = testing::read_file(shared);
  // Checked with ASSERT because the next line reads the first character.
  ASSERT_EQ(content.size(), 4096u);
  // Each thread writes a single letter, so 4096 equal characters mean that no two writes were
  // mixed.
  EXPECT_EQ(std::count(content.begin(), content.end(), content[0]), 4096);
  EXPECT_TRUE(left_temporaries(folder.path(), "shared").empty());
}

// Run by FreshProcessNumbersFromZero in a process of its own.
ZELTO_CHILD_BODY(AtomicWritesOfAFreshProcess) {
  // The folder arrives through the environment because this body runs in another process and
  // shares no variables with the parent test.
  const char* folder = std::getenv("ZELTO_TEST_ATOMIC_FOLDER");
  ASSERT_NE(folder, nullptr);
  const fs::path blocked = fs::path(folder) / "settings.json";
  EXPECT_FALSE(write_file_atomically(blocked, "first").ok());
  EXPECT_FALSE(write_file_atomically(blocked, "second").ok());
}

TEST(AtomicFile, FreshProcessNumbersFromZero) {
  TempFolder folder;
  // A folder at the target's name makes both of the child's writes fail, so their temporaries stay
  // for the parent to read.
  fs::create_directories(folder.path() / "settings.json");
  const testing::ChildExit child =
      testing::run_child_body("AtomicWritesOfAFreshProcess", {"ZELTO_TEST_ATOMIC_FOLDER=" + folder.str()});
  // The exit code means something only after a normal exit, so WIFEXITED is asked first.
  ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
  const auto left = left_temporaries(folder.path(), "settings");
  const auto pid = static_cast<std::uint64_t>(child.pid);
  // Numbering starts at 0 in each process, and the process id in the name keeps two processes
  // apart.
  ASSERT_EQ(left, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{pid, 0}, {pid, 1}}));
  EXPECT_EQ(testing::read_file(temporary_path(folder.path() / "settings.json", pid, 0)), "first");
  EXPECT_EQ(testing::read_file(temporary_path(folder.path() / "settings.json", pid, 1)), "second");
}

TEST(AtomicFile, ReadsWholeFilesOrTheSystemsError) {
  TempFolder folder;
  // The length is given because the content holds a zero byte, where a plain C string would end.
  const fs::path file = folder.write("data.bin", std::string("a\0b", 3));
  EXPECT_EQ(read_file_bytes(file).value(), std::string("a\0b", 3));
  EXPECT_EQ(read_file_bytes(folder.path() / "missing").error().message(), "No such file or directory");
  // A folder can be opened for reading on Linux, but reading bytes from it fails, and that error
  // has to come back too.
  EXPECT_EQ(read_file_bytes(folder.path()).error().message(), "Is a directory");
}

}  // namespace
}  // namespace zelto::data_folder
