/*
 * Tests the functions beneath the memory tools, which append lines to the daily log and to
 * MEMORY.md. The time is passed in with each call and the time zone is fixed, so the expected
 * lines are exact. One writer, built over file operations, locks and a temporary home, serves a
 * whole test. The cases cover how a line is cleaned and stamped, which files are refused and left
 * untouched, when a fact counts as known, and whether appends from several threads all arrive.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "base/tests/support/temp_folder.hpp"
#include "runner/src/bots/memory/memory_paths.hpp"
#include "runner/src/bots/runner_tools/memory_file_operations.hpp"
#include "runner/src/bots/runner_tools/memory_writes.hpp"
#include "runner/tests/support/scoped_time_zone.hpp"

namespace zelto::runner_tools {
namespace {

// 2025-03-03 14:05 in Berlin (13:05 UTC), as GNU date gives it.
constexpr std::int64_t berlin_1405 = 1741007100;

// Returns no value for a file that cannot be opened, which keeps a missing file apart from an
// empty one.
std::optional<std::string> file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Members are built in the order they are declared, so the home, operations and locks must stand
// before the writer, and the home before the log path. The path is only computed here; no log file
// exists until a test or the writer makes one.
class MemoryWritesTest : public ::testing::Test {
 protected:
  testing::ScopedTimeZone zone{"Europe/Berlin"};
  testing::TempFolder home;
  MemoryFileOperations operations;
  memory::MemoryFileLocks locks;
  MemoryWriter writer{operations, locks, home.path()};
  std::filesystem::path log = daily_log_path(home.path(), "2025-03-03");
};

TEST_F(MemoryWritesTest, DailyLogLines) {
  struct Case {
    std::string_view existing;  // "-" for no file
    std::string_view text;
    std::optional<std::string_view> place;
    std::string_view line;
    std::string_view file_after;
  };
  // Covers cleaning and joining. A leading "- " in the text is dropped and runs of white space,
  // line feeds included, become one blank, so "  - a\n  b   c" ends as "a b c". A blank place
  // counts as none. An old last line without a line feed gets one first, but an empty file must
  // not start with a blank line.
  const Case cases[] = {
      {"-", "  - a\n  b   c", "in your chat with the user", "- 14:05 · in your chat with the user · a b c",
       "- 14:05 · in your chat with the user · a b c\n"},
      {"-", "a", std::nullopt, "- 14:05 · a", "- 14:05 · a\n"},
      {"-", "a", "   ", "- 14:05 · a", "- 14:05 · a\n"},
      {"- 09:00 · old", "new", std::nullopt, "- 14:05 · new", "- 09:00 · old\n- 14:05 · new\n"},
      {"", "new", std::nullopt, "- 14:05 · new", "- 14:05 · new\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    // Starts each row without the log, as "-" stands for a missing file and a line left by the row
    // before would spoil the comparison.
    std::filesystem::remove_all(home.path() / "memory");
    if (c.existing != "-") home.write("memory/log/2025-03-03.md", c.existing);
    const auto line = append_daily_log(writer, c.text, c.place, berlin_1405);
    ASSERT_TRUE(line.ok()) << line.error().message;
    EXPECT_EQ((*line).line, c.line);
    EXPECT_EQ(file_text(log), std::string(c.file_after));
  }
}

TEST_F(MemoryWritesTest, RefusedWritesTouchNothing) {
  auto blank = append_daily_log(writer, "   ", "in here", berlin_1405);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(format_memory_edit_error(blank.error()), "Pass what happened.");
  // The refusal must come before the file is created.
  EXPECT_FALSE(std::filesystem::exists(log));

  // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  const std::string big = std::string(262099, 'x') + "\n";
#pragma GCC diagnostic pop
  // The file holds 262100 bytes, 44 short of 256 KB (262144). The new line needs 11 bytes for "-
  // 14:05 · ", 40 for the text and 1 for the line feed, so it would reach 262152. The 40
  // characters alone would still fit, which shows that the stamp and line feed count too.
  home.write("memory/log/2025-03-03.md", big);
  auto over = append_daily_log(writer, std::string(40, 'y'), std::nullopt, berlin_1405);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(format_memory_edit_error(over.error()), "The file would be over 256 KB.");
  EXPECT_EQ(file_text(log), big);

  // The bytes ff and fe cannot occur in UTF-8. The file must keep them as they are rather than be
  // rewritten with replacements.
  const std::string not_utf8 = "- 09:00 \xff\xfe\n";
  home.write("memory/log/2025-03-03.md", not_utf8);
  auto unreadable = append_daily_log(writer, "x", std::nullopt, berlin_1405);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(format_memory_edit_error(unreadable.error()),
            "2025-03-03.md cannot be read as a memory file (a link, over 1 MiB, or not UTF-8 text); nothing was written");
  EXPECT_EQ(file_text(log), not_utf8);

  // The line is added in place, so nothing in the log's place may lead it
  // out of the memory home: a link, a second name of another file, a link
  // for the log folder.
  testing::TempFolder outside;
  // Stands for a file outside the memory home that an append through the log path would change.
  const std::filesystem::path kept = outside.path() / "kept.md";
  const std::string kept_text = "- 08:00 · kept\n";
  struct Refused {
    const char* what;
    std::function<void()> make;
  };
  const Refused refused[] = {
      {"a link", [&] { std::filesystem::create_symlink(kept, log); }},
      {"a second name", [&] { std::filesystem::create_hard_link(kept, log); }},
      {"a linked folder",
       [&] {
         // The real folder has to go first, since a link cannot be made over an existing name.
         // Moving the kept file to the log's name then makes the log path lead to an ordinary
         // file, so only the folder on the way to it is a link.
         std::filesystem::remove_all(log.parent_path());
         std::filesystem::create_directory_symlink(outside.path(), log.parent_path());
         std::filesystem::rename(kept, outside.path() / log.filename());
       }},
  };
  for (const Refused& each : refused) {
    SCOPED_TRACE(each.what);
    // Clears both sides, because the last case moves the kept file and replaces the log folder.
    // remove_all deletes a link itself without following it.
    std::filesystem::remove_all(home.path() / "memory");
    std::filesystem::remove_all(outside.path());
    std::filesystem::create_directories(outside.path());
    std::filesystem::create_directories(log.parent_path());
    {
      // The inner block closes the stream, so the text is written out before the file is linked
      // and the append is tried.
      std::ofstream out(kept, std::ios::binary);
      out << kept_text;
    }
    each.make();
    auto linked = append_daily_log(writer, "x", std::nullopt, berlin_1405);
    ASSERT_FALSE(linked.ok());
    // In the folder case the kept file now has the log's name, so that name is read when the first
    // is gone. If neither can be read, the empty string fails the comparison.
    EXPECT_EQ(file_text(kept).value_or(file_text(outside.path() / log.filename()).value_or("")), kept_text);
  }
  std::filesystem::remove_all(home.path() / "memory");

  // A blank fact is refused like a blank event, and MEMORY.md is not created for it.
  auto fact = append_memory_fact(writer, " \n ", "here", berlin_1405);
  ASSERT_FALSE(fact.ok());
  EXPECT_EQ(format_memory_edit_error(fact.error()), "Pass the fact to remember.");
  EXPECT_FALSE(std::filesystem::exists(memory::memory_md_path(home.path())));

  EXPECT_EQ(format_memory_edit_error(memory::passage_not_unique_error(3)),
            "That passage appears 3 times in MEMORY.md. Pass a longer, unique passage.");
}

TEST_F(MemoryWritesTest, FactLinesAndDuplicates) {
  const auto memory_md = memory::memory_md_path(home.path());
  // The fact's own bullet and the extra blanks are removed before the date and source go in front,
  // which prevents a doubled "- ".
  auto first = append_memory_fact(writer, "- Ada prefers   tabs", "your chat with the user", berlin_1405);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, std::optional<std::string>("- 2025-03-03 · from your chat with the user · Ada prefers tabs"));
  auto plain = append_memory_fact(writer, "Ä is a letter", "  ", berlin_1405);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, std::optional<std::string>("- 2025-03-03 · Ä is a letter"));
  const auto before = file_text(memory_md);
  EXPECT_EQ(before, "- 2025-03-03 · from your chat with the user · Ada prefers tabs\n- 2025-03-03 · Ä is a letter\n");

  // A day later, from another place and in capitals, the fact still counts as known, so only its
  // words are compared and ASCII case is ignored. The call succeeds without a line, which tells a
  // duplicate from a failure, and the older entry keeps its date.
  auto again = append_memory_fact(writer, "ADA PREFERS TABS", "group \"x\"", berlin_1405 + 86400);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, std::nullopt);
  EXPECT_EQ(file_text(memory_md), before);

  // Case is ignored for ASCII letters only: "ä" and "Ä" make two different facts.
  auto other_case = append_memory_fact(writer, "ä is a letter", std::nullopt, berlin_1405);
  ASSERT_TRUE(other_case.ok());
  EXPECT_EQ(*other_case, std::optional<std::string>("- 2025-03-03 · ä is a letter"));

  // A secret is scrubbed before the line is made and compared.
  home.write("MEMORY.md", "");
  // "sk-" and 20 letters make the 23 characters named in the mark. The second call gives the same
  // scrubbed text and is therefore found as a duplicate, although the file never held the
  // original.
  auto secret = append_memory_fact(writer, "The key is sk-abcdefghijklmnopqrst", std::nullopt, berlin_1405);
  ASSERT_TRUE(secret.ok());
  EXPECT_EQ(*secret, std::optional<std::string>("- 2025-03-03 · The key is «redacted 23 chars»"));
  auto secret_again = append_memory_fact(writer, "The key is sk-abcdefghijklmnopqrst", std::nullopt, berlin_1405);
  ASSERT_TRUE(secret_again.ok());
  EXPECT_EQ(*secret_again, std::nullopt);
  EXPECT_EQ(file_text(memory_md), "- 2025-03-03 · The key is «redacted 23 chars»\n");

  // A file without a final line feed keeps its last line whole.
  home.write("MEMORY.md", "# Notes");
  auto after_heading = append_memory_fact(writer, "x", std::nullopt, berlin_1405);
  ASSERT_TRUE(after_heading.ok());
  EXPECT_EQ(file_text(memory_md), "# Notes\n- 2025-03-03 · x\n");
}

TEST_F(MemoryWritesTest, WritesStartedTogetherAllLand) {
  constexpr int writers = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < writers; ++i) {
    // The index is captured by value, since the loop changes it while threads are already running.
    // They share one writer on purpose, so that their appends compete for the same file.
    threads.emplace_back([&, i] {
      auto line = append_daily_log(writer, "event " + std::to_string(i), std::nullopt, berlin_1405);
      EXPECT_TRUE(line.ok());
    });
  }
  // Joining first means the file is read after the last append has finished.
  for (auto& thread : threads) thread.join();
  const std::string text = file_text(log).value_or("");
  // The threads may finish in any order, so lines are looked up one by one. Including the line
  // feed in the search also catches two events run together on one line.
  for (int i = 0; i < writers; ++i) {
    EXPECT_NE(text.find("- 14:05 · event " + std::to_string(i) + "\n"), std::string::npos) << i;
  }
}

}  // namespace
}  // namespace zelto::runner_tools
