/*
 * Checks reading, replacing and hash-guarded writing of a workspace's MEMORY.md against real files
 * in temporary folders. Reads are compared as whole results, so text, counts and the truncation
 * flag must agree. Writes go through a MemoryFileLocks: replace_markdown_file takes the held lock
 * as its argument, while write_bot_memory_file is handed the lock table and a writer. A hash taken
 * when the file was opened decides whether a later write may land, and the last test runs that
 * check from two threads at once.
 */
#include "runner/src/bots/memory/bot_memory.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "base/tests/support/temp_folder.hpp"
#include "runner/src/bots/memory/markdown_file.hpp"
#include "runner/src/bots/memory/memory_paths.hpp"
#include "runner/tests/support/file_checks.hpp"
#include "runner/tests/support/pass_through_memory_writer.hpp"

namespace zelto::memory {
namespace {

using testing::TempFolder;

// Every line ends in a line feed, so a text of 200 lines is still whole at the limit.
std::string short_lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// The shape of a cut text: line feeds stand between the lines and none follows the last one.
std::string first_lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? "\nline " : "line ") + std::to_string(i);
  return text;
}

TEST(ReadBotMemory, LimitsLinesAndBytes) {
  // "é" is two bytes; placed so that byte 24000 is its second byte.
  const std::string long_line = std::string(23999, 'a') + "\xC3\xA9" + std::string(5999, 'b');
  // The expected values are the text, the line count, the byte count and whether it was cut. Both
  // counts describe the whole file, not the kept part: the long line reports 23999 + 2 + 5999 =
  // 30000 bytes though 23999 are kept, because a cut at 24000 would split the two-byte character.
  // In the carriage return case 2 + 199 lines make 201, and the 6 bytes include both carriage
  // returns.
  struct Case {
    const char* name;
    std::optional<std::string> file;
    MemoryFile expected;
  } const cases[] = {
      {"201 lines", short_lines(201), {first_lines(200), 201, short_lines(201).size(), true}},
      {"200 lines", short_lines(200), {short_lines(200), 200, short_lines(200).size(), false}},
      {"carriage returns dropped only when cut", "a\r\nb\r\n" + short_lines(199),
       {"a\nb\n" + first_lines(198), 201, 6 + short_lines(199).size(), true}},
      {"one long line", long_line, {std::string(23999, 'a'), 1, 30000, true}},
      {"exactly 24000 bytes", std::string(24000, 'x'), {std::string(24000, 'x'), 1, 24000, false}},
      {"no final line feed", "a\nb", {"a\nb", 2, 3, false}},
      {"empty", "", {"", 0, 0, false}},
      {"not UTF-8", "a\xFF\n", {"", 0, 0, false}},
      {"missing", std::nullopt, {"", 0, 0, false}},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so the missing case really finds no file.
    TempFolder workspace;
    if (c.file) workspace.write("MEMORY.md", *c.file);
    EXPECT_EQ(read_bot_memory(workspace.path()), c.expected) << c.name;
    EXPECT_EQ(memory_is_truncated(workspace.path()), c.expected.truncated) << c.name;
  }
}

TEST(ReplaceMarkdownFile, AcceptsUpTo256KiB) {
  TempFolder workspace;
  MemoryFileLocks locks;
  const auto path = workspace.path() / "memory" / "topic.md";
  {
    // The lock lives in this inner block, so it is released before files_in_use is expected to be
    // 0 below.
    const LockedMemoryFile file = locks.lock(path);
    ASSERT_TRUE(replace_markdown_file(file, std::string(262144, 'a')).ok());
    const MemoryEditStatus refused = replace_markdown_file(file, std::string(262145, 'b'));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, MemoryEditKind::too_large);
    EXPECT_EQ(refused.error().message, "The file would be over 256 KB.");
  }
  // The refused text, one byte over 262144 (256 * 1024), has left the earlier content in place.
  EXPECT_EQ(testing::read_file(path), std::string(262144, 'a'));
  EXPECT_FALSE(std::filesystem::exists(workspace.path() / "memory" / "topic.md.tmp"));
  EXPECT_EQ(testing::file_mode(path), 0600u);
  EXPECT_EQ(locks.files_in_use(), 0u);
}

TEST(ReplaceMarkdownFile, RemovesAStaleTemporaryAndNeverFollowsALinkThere) {
  TempFolder workspace;
  MemoryFileLocks locks;
  const auto outside = workspace.write("outside.txt", "keep");
  // The link sits at the temporary file's name; writing through it would overwrite outside.txt.
  std::filesystem::create_symlink(outside, workspace.path() / "MEMORY.md.tmp");
  const auto file = locks.lock(memory_md_path(workspace.path()));
  ASSERT_TRUE(replace_markdown_file(file, "new").ok());
  EXPECT_EQ(testing::read_file(outside), "keep");
  EXPECT_EQ(testing::read_file(memory_md_path(workspace.path())), "new");
}

TEST(ReplaceMarkdownFile, AFailedRenameKeepsTheOldFile) {
  TempFolder workspace;
  MemoryFileLocks locks;
  // A folder in the file's place cannot be renamed over.
  std::filesystem::create_directories(workspace.path() / "MEMORY.md" / "inside");
  // The lock is a temporary that lasts until the end of this full expression, so it is held for
  // the whole call.
  const MemoryEditStatus failed = replace_markdown_file(locks.lock(memory_md_path(workspace.path())), "new");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, MemoryEditKind::io);
  EXPECT_EQ(failed.error().message, "Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(workspace.path() / "MEMORY.md" / "inside"));
}

TEST(MemoryHash, IsTheFirstHalfOfSha256) {
  // 32 hex digits are 128 of the 256 bits.
  EXPECT_EQ(memory_hash(""), "e3b0c44298fc1c149afbf4c8996fb924");
  EXPECT_EQ(memory_hash("abc"), "ba7816bf8f01cfea414140de5dae2223");
  EXPECT_EQ(memory_hash("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039");
}

TEST(WriteBotMemoryFile, HashCheck) {
  TempFolder workspace;
  MemoryFileLocks locks;
  testing::PassThroughMemoryWriter writer;
  const auto written = write_bot_memory_file(locks, writer, workspace.path(), "first\n", std::nullopt);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, memory_hash("first\n"));
  EXPECT_EQ(written->size(), 32u);

  // This hash of "first\n" is used twice: it matches for the second write, which makes it stale
  // for the third.
  const std::string opened = memory_md_hash(workspace.path());
  ASSERT_TRUE(write_bot_memory_file(locks, writer, workspace.path(), "second\n", opened).ok());
  const auto stale = write_bot_memory_file(locks, writer, workspace.path(), "third\n", opened);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().kind, MemoryEditKind::changed);
  EXPECT_EQ(stale.error().message,
            "MEMORY.md changed since you opened it. Reload it and apply only your change.");
  EXPECT_EQ(stale.error().current_hash, memory_hash("second\n"));
  EXPECT_EQ(testing::read_file(memory_md_path(workspace.path())), "second\n");

  // Without a hash it always writes, whatever is there.
  ASSERT_TRUE(write_bot_memory_file(locks, writer, workspace.path(), "fourth", std::nullopt).ok());
  // The refused "third\n" is absent, so it did not reach the writer.
  EXPECT_EQ(writer.saved, (std::vector<std::string>{"first\n", "second\n", "fourth"}));

  // A missing file hashes as the empty text.
  TempFolder empty;
  EXPECT_TRUE(write_bot_memory_file(locks, writer, empty.path(), "x", memory_hash("")).ok());
}

TEST(WriteBotMemoryFile, OfEditorsHoldingTheSameHashOnlyOneWins) {
  TempFolder workspace;
  MemoryFileLocks locks;
  // One writer for each thread, so the two share the locks and the file but no writer.
  testing::PassThroughMemoryWriter writer_a, writer_b;
  workspace.write("MEMORY.md", "base\n");
  for (int round = 0; round < 20; ++round) {
    // Read again each round, since the last winner changed the file. Both texts differ from what
    // is there, so whichever lands first makes the other's hash stale.
    const std::string opened = memory_md_hash(workspace.path());
    std::atomic<int> wins{0};
    // Two spellings of the same file share one lock.
    const auto other_spelling = workspace.path() / "." / "memory" / "..";
    // The folder must exist for "memory/.." to lead back to the workspace on disk.
    std::filesystem::create_directories(workspace.path() / "memory");
    // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
    std::thread a([&] { wins += write_bot_memory_file(locks, writer_a, workspace.path(), "a" + std::to_string(round), opened).ok(); });
    std::thread b([&] { wins += write_bot_memory_file(locks, writer_b, other_spelling, "b" + std::to_string(round), opened).ok(); });
#pragma GCC diagnostic pop
    // Both threads hold references to this round's locals, so they must end before the count is
    // read and the round's variables go away.
    a.join();
    b.join();
    EXPECT_EQ(wins.load(), 1) << round;
  }
}

}  // namespace
}  // namespace zelto::memory
