// Replacing files whole through a private temporary sibling.
#include "runner/src/state/data_folder/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/tests/support/file_size_limit.hpp"
#include "base/tests/support/child_test_run.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/tests/support/file_checks.hpp"


namespace zelto::data_folder {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// The (pid, number) of a temporary name of `stem`, or none.
std::optional<std::pair<std::uint64_t, std::uint64_t>> temporary_numbers(std::string_view name, std::string_view stem) {
  // For the stem "settings", the name "settings.tmp-4120-0" gives (4120, 0). The prefix must match
  // in full, so the target itself and temporaries of other stems give none.
  const std::string prefix = std::string(stem) + ".tmp-";
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string rest(name.substr(prefix.size()));
  const auto dash = rest.find('-');
  // Expects digits on both sides of the dash, as temporary_path writes them; std::stoull throws on
  // a part that does not start with a number.
  return std::pair{std::stoull(rest.substr(0, dash)), std::stoull(rest.substr(dash + 1))};
}

// The temporaries of `stem` in `folder`, as (pid, number).
std::vector<std::pair<std::uint64_t, std::uint64_t>> left_temporaries(const fs::path& folder, std::string_view stem) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (auto numbers = temporary_numbers(entry.path().filename().string(), stem)) found.push_back(*numbers);
  }
  // A folder is listed in no fixed order, so the result is sorted to make it comparable.
  std::sort(found.begin(), found.end());
  return found;
}

// The temporaries of `stem` that were created in `folder` while `run` ran,
// in order, seen through inotify (a failed write removes its own).
template <class Run>
std::vector<std::pair<std::uint64_t, std::uint64_t>> temporaries_made(const fs::path& folder, std::string_view stem,
                                                                      Run run) {
  // Non-blocking, so that the reading loop below ends once the queue is empty instead of waiting
  // for another event.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(watch, 0);
  // The watch has to be in place before `run` starts, as earlier creations are not reported.
  // IN_CREATE leaves out files renamed into place, and a file's event stays queued even if the
  // file is deleted again.
  EXPECT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
  run();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> made;
  // The bytes are read as inotify_event records, so the buffer needs that type's alignment.
  alignas(inotify_event) char buffer[65536];
  for (;;) {
    // One read may return many events, but only whole ones. An empty queue gives -1 and ends the
    // loop.
    const ssize_t got = ::read(watch, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // A length of zero means the event has no name, so there is nothing to parse.
      if (event->len > 0) {
        if (auto numbers = temporary_numbers(event->name, stem)) made.push_back(*numbers);
      }
      // Records vary in size: `len` counts the name with its padding, so header plus `len` leads
      // to the next one.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  return made;
}

// The number the next write takes, learnt from a write that cannot rename.
std::uint64_t next_number(const fs::path& folder) {
  // A folder at the target's place makes the rename fail, which leaves the folder tree as it was
  // but still uses up a number.
  const fs::path blocked = folder / "probe";
  fs::create_directories(blocked);
  const auto made = temporaries_made(folder, "probe", [&] { EXPECT_FALSE(write_file_atomically(blocked, "x").ok()); });
  EXPECT_EQ(made.size(), 1u);
  EXPECT_TRUE(left_temporaries(folder, "probe").empty());
  // The probe took a number itself, hence the + 1: if its temporary was number 5, the next write
  // gets 6. The 0 for an empty list only avoids reading a missing element after the check above
  // has failed.
  return made.empty() ? 0 : made.front().second + 1;
}

// Only the last extension gives way: "state.tar.gz" keeps ".tar". A leading dot starts no
// extension, so ".zelto" stays whole, and a dot at the end is dropped. Nothing touches the disk
// here, so process id and number can be made up.
TEST(AtomicFile, NamesTheTemporaryAfterTheTarget) {
  struct Case {
    fs::path target;
    std::uint64_t n;
    fs::path expected;
  };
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
  const mode_t old_mask = ::umask(0);  // nothing narrows what the writer asks for
  const fs::path target = folder.path() / "a" / "b" / "settings.json";
  const Status written = write_file_atomically(target, "{\n  \"relay_url\": null\n}");
  ::umask(old_mask);
  ASSERT_TRUE(written.ok()) << written.error().message();
  EXPECT_EQ(testing::read_file(target), "{\n  \"relay_url\": null\n}");
  // With the mask at 0, these modes can only come from what the writer itself asks for, both for
  // the file and for each folder it had to create.
  EXPECT_EQ(testing::file_mode(target), 0600u);
  EXPECT_EQ(testing::file_mode(folder.path() / "a"), 0700u);
  EXPECT_EQ(testing::file_mode(folder.path() / "a" / "b"), 0700u);
  EXPECT_TRUE(left_temporaries(target.parent_path(), "settings").empty());

  // Replacing: the new bytes, still private, even over a file that was not.
  ::chmod(target.c_str(), 0644);
  ASSERT_TRUE(write_file_atomically(target, std::string(100000, 'z')).ok());
  EXPECT_EQ(testing::read_file(target), std::string(100000, 'z'));
  EXPECT_EQ(testing::file_mode(target), 0600u);
  // Empty content is a valid write and must leave none of the 100000 bytes from before.
  ASSERT_TRUE(write_file_atomically(target, "").ok());
  EXPECT_EQ(testing::read_file(target), "");
}

TEST(AtomicFile, AFailedWriteReturnsTheErrorAndRemovesTheTemporary) {
  TempFolder folder;
  // A rename onto a folder fails after the bytes are written.
  const fs::path blocked = folder.path() / "settings.json";
  fs::create_directories(blocked / "inside");
  Status renamed;
  // Watching the folder shows that a temporary was really made. The check for leftovers alone
  // would also pass if the write had failed before creating one.
  const auto made = temporaries_made(folder.path(), "settings", [&] { renamed = write_file_atomically(blocked, "new"); });
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.error().message(), "Is a directory");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].first, static_cast<std::uint64_t>(::getpid()));
  EXPECT_TRUE(left_temporaries(folder.path(), "settings").empty());

  // A write that runs out of room (here the file size limit) leaves no
  // partial copy of the secrets, and the old file as it was.
  const fs::path target = folder.write("credentials.json", "old");
  // Holds the result outside the block, so that the limit applies to the write alone and is gone
  // before the checks run.
  std::optional<Status> written;
  {
    const testing::FileSizeLimit limit(4);
    ASSERT_TRUE(limit.set());
    // The text is far longer than the four bytes allowed, so the write fails part of the way
    // through, before any rename could touch the old file.
    written = write_file_atomically(target, "a secret longer than four bytes");
  }
  const Status full = std::move(*written);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().message(), "File too large");
  EXPECT_EQ(testing::read_file(target), "old");
  EXPECT_TRUE(left_temporaries(folder.path(), "credentials").empty());
}

TEST(AtomicFile, AFailedFolderCreationIsReturned) {
  TempFolder folder;
  // A plain file stands where the target's parent folder should be, so the failure comes from
  // creating folders, before there is any temporary.
  std::ofstream(folder.path() / "plain") << "x";
  const Status written = write_file_atomically(folder.path() / "plain" / "f.json", "{}");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message(), "File exists");
}

TEST(AtomicFile, SkipsStaleTemporariesAndNeverFollowsLinks) {
  TempFolder folder;
  const std::uint64_t pid = static_cast<std::uint64_t>(::getpid());
  const fs::path target = folder.path() / "credentials.json";
  // Has to come before the names are planted: temporaries are named after the process id and this
  // running number, and the test must know which ones come next.
  const std::uint64_t n = next_number(folder.path());
  // An earlier process with this id left a temporary, and someone put a
  // link where the one after would go.
  std::ofstream(temporary_path(target, pid, n)) << "stale";
  std::ofstream(folder.path() / "victim") << "victim";
  // Were this link followed, the secret would be written into "victim", which is checked below.
  fs::create_symlink(folder.path() / "victim", temporary_path(target, pid, n + 1));

  ASSERT_TRUE(write_file_atomically(target, "secret").ok());
  EXPECT_EQ(testing::read_file(target), "secret");
  EXPECT_EQ(testing::read_file(temporary_path(target, pid, n)), "stale");
  EXPECT_EQ(testing::read_file(folder.path() / "victim"), "victim");
  EXPECT_TRUE(fs::is_symlink(temporary_path(target, pid, n + 1)));
  // The write passed over n and n + 1 and took n + 2. The probe in this call takes n + 3, so the
  // number after it is n + 4.
  EXPECT_EQ(next_number(folder.path()), n + 4) << "n + 2 was taken by the write";
}

TEST(AtomicFile, ThreadsGetDistinctNumbers) {
  TempFolder folder;
  const fs::path blocked = folder.path() / "blocked";
  fs::create_directories(blocked);
  const fs::path shared = folder.path() / "shared.json";
  // Only the writes to "blocked" are collected, 8 threads times 5 rounds. The writes to "shared"
  // run in between to mix renames that succeed with ones that fail, and are filtered out by their
  // stem.
  const auto made = temporaries_made(folder.path(), "blocked", [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // `t` is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 5; ++i) {
          EXPECT_FALSE(write_file_atomically(blocked, "x").ok());
          // Each thread writes its own letter, so a file mixed from two writers would show.
          EXPECT_TRUE(write_file_atomically(shared, std::string(4096, static_cast<char>('a' + t))).ok());
        }
      });
    }
    for (auto& thread : threads) thread.join();
  });
  EXPECT_EQ(made.size(), 40u);
  std::set<std::uint64_t> numbers;
  for (const auto& [pid, n] : made) numbers.insert(n);
  // A set drops duplicates, so 40 entries for 40 temporaries means that no number was handed out
  // twice.
  EXPECT_EQ(numbers.size(), 40u);
  EXPECT_TRUE(left_temporaries(folder.path(), "blocked").empty());
  // The last rename wins, whole.
  const std::string content = testing::read_file(shared);
  // Which thread comes last is open. Full length and a single letter throughout show that the
  // content is one writer's, complete.
  ASSERT_EQ(content.size(), 4096u);
  EXPECT_EQ(std::count(content.begin(), content.end(), content[0]), 4096);
  EXPECT_TRUE(left_temporaries(folder.path(), "shared").empty());
}

// Run by FreshProcessNumbersFromZero in a process of its own.
ZELTO_CHILD_BODY(AtomicWritesOfAFreshProcess) {
  // The parent test picks the folder and hands it over through the environment, as the two
  // processes share no memory.
  const char* folder = std::getenv("ZELTO_TEST_ATOMIC_FOLDER");
  ASSERT_NE(folder, nullptr);
  const fs::path blocked = fs::path(folder) / "settings.json";
  // Both targets are a folder, so both writes fail after making their temporary. The numbers are
  // checked by the parent, which watches the folder.
  EXPECT_FALSE(write_file_atomically(blocked, "first").ok());
  EXPECT_FALSE(write_file_atomically(blocked, "second").ok());
}

TEST(AtomicFile, FreshProcessNumbersFromZero) {
  TempFolder folder;
  fs::create_directories(folder.path() / "settings.json");
  pid_t child = 0;
  // The numbers run on within a process, so earlier tests may have moved them on here; only a new
  // process is sure to start at 0. The watch can stay in this one, since inotify reports creations
  // by other processes too.
  const auto made = temporaries_made(folder.path(), "settings", [&] {
    const testing::ChildExit exit =
        testing::run_child_body("AtomicWritesOfAFreshProcess", {"ZELTO_TEST_ATOMIC_FOLDER=" + folder.str()});
    // Stored before the assertion, which on failure leaves only this lambda and not the test.
    child = exit.pid;
    ASSERT_TRUE(testing::exited_cleanly(exit)) << exit.status;
  });
  const auto pid = static_cast<std::uint64_t>(child);
  EXPECT_EQ(made, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{pid, 0}, {pid, 1}}));
  EXPECT_TRUE(left_temporaries(folder.path(), "settings").empty());
}

TEST(AtomicFile, ReadsWholeFilesOrTheSystemsError) {
  TempFolder folder;
  // The length is given because the text holds a zero byte, at which a string made from the bare
  // literal would end.
  const fs::path file = folder.write("data.bin", std::string("a\0b", 3));
  EXPECT_EQ(read_file_bytes(file).value(), std::string("a\0b", 3));
  EXPECT_EQ(read_file_bytes(folder.path() / "missing").error().message(), "No such file or directory");
  // On Linux a folder can be opened for reading and only the read fails, so this error differs
  // from the one for a missing file.
  EXPECT_EQ(read_file_bytes(folder.path()).error().message(), "Is a directory");
}

}  // namespace
}  // namespace zelto::data_folder
