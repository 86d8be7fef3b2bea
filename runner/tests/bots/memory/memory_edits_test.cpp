#include "runner/src/bots/memory/memory_edits.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/support/temp_folder.hpp"
#include "runner/src/bots/memory/bot_memory.hpp"
#include "runner/src/bots/memory/memory_paths.hpp"
#include "runner/src/bots/runner_tools/memory_file_operations.hpp"
#include "runner/src/bots/runner_tools/memory_writes.hpp"
#include "runner/tests/support/file_checks.hpp"
#include "runner/tests/support/scoped_time_zone.hpp"

namespace zelto::memory {
namespace {

using testing::TempFolder;

// 2025-03-02 00:30 UTC: still 2025-03-01 in New York, as
// `TZ=America/New_York date -d @1740875400 +%F` gives it.
constexpr std::int64_t new_york_evening = 1740875400;

constexpr std::string_view fixture =
    "# Memory\n"
    "- 2025-02-01 · from the user · Prefers short replies\n"
    "- 2025-02-02 · Works on the zelto build\n"
    "Ships on Fridays. Ships on Fridays.\n"
    "- ~~Uses tabs~~ · superseded 2025-02-03\n";

std::string with_line(std::string_view text, std::string_view old_line, std::string_view new_line) {
  std::string out(text);
  out.replace(out.find(old_line), old_line.size(), new_line);
  return out;
}

class MemoryEditsTest : public ::testing::Test {
 protected:
  void SetUp() override { home.write("MEMORY.md", fixture); }
  std::string stored() const { return testing::read_file(memory_md_path(home.path())); }

  testing::ScopedTimeZone zone{"America/New_York"};
  TempFolder home;
  MemoryFileLocks locks;
  runner_tools::MemoryFileOperations operations;
};

TEST(FactLines, FormNormaliseAndKey) {
  EXPECT_EQ(format_fact_line("2025-03-01", "  ", "t"), "- 2025-03-01 · t");
  EXPECT_EQ(format_fact_line("2025-03-01", std::nullopt, "t"), "- 2025-03-01 · t");
  EXPECT_EQ(format_fact_line("2025-03-01", " the user ", "  t "), "- 2025-03-01 · from the user ·   t ");
  EXPECT_EQ(normalize_fact_text("- - a\n  b "), "a b");
  EXPECT_EQ(normalize_fact_text("  \n\u3000 "), "");
  EXPECT_EQ(normalize_fact_text("-x - y"), "-x - y");
  const std::pair<std::string_view, std::string_view> keys[] = {
      {"- 2025-03-01 · from the user · Prefers short replies", "Prefers short replies"},
      {"  - - 2025-03-01 ·   Prefers   short\treplies ", "Prefers short replies"},
      {"2025-03-01 Prefers", "Prefers"},
      {"from the build · runs nightly", "runs nightly"},
      {"- ~~Uses tabs~~ · superseded 2025-02-03", "~~Uses tabs~~ · superseded 2025-02-03"},
      {"# Memory", "# Memory"},
      {"", ""},
  };
  for (const auto& [line, key] : keys) EXPECT_EQ(fact_key(line), key) << line;
}

TEST_F(MemoryEditsTest, ArgumentsAreCheckedBeforeTheFileIsRead) {
  std::filesystem::remove(memory_md_path(home.path()));
  std::filesystem::create_directories(memory_md_path(home.path()));  // unreadable as a file
  const auto blank_old = replace_memory_passage(locks, home.path(), " \n\t", "x");
  ASSERT_FALSE(blank_old.ok());
  EXPECT_EQ(blank_old.error().message, "Pass the exact passage to change as old_text.");
  EXPECT_EQ(remove_memory_passage(locks, home.path(), "  ").error().message,
            "Pass the exact passage to change as old_text.");
  EXPECT_EQ(replace_memory_passage(locks, home.path(), "a", " \n ").error().message, "Pass the new text.");
  EXPECT_EQ(supersede_memory_fact(locks, home.path(), "a", "\n", std::nullopt, "2025-03-01").error().message,
            "Pass the new fact.");
  EXPECT_EQ(supersede_memory_fact(locks, home.path(), "a\nb", "x", std::nullopt, "2025-03-01").error().message,
            "That passage spans more than one line. Pass text from one line, or use replace.");
}

TEST_F(MemoryEditsTest, PassageEdits) {
  enum class Edit { replace, remove };
  struct Case {
    const char* name;
    Edit edit;
    std::string_view old_text;
    std::string_view new_text;
    std::string expected;  // the whole file after, or the error's text
    bool fails = false;
  } const cases[] = {
      {"doubled sentence", Edit::replace, "Ships on Fridays.", "x",
       "That passage appears 2 times in MEMORY.md. Pass a longer, unique passage.", true},
      {"other letter case", Edit::remove, "prefers short replies", "",
       "That passage is not in MEMORY.md. Read it again and pass the exact text.", true},
      {"several lines become one", Edit::replace, "  Works on the zelto build ", "a\n  b",
       with_line(fixture, "Works on the zelto build", "a b")},
      {"a dash is dropped", Edit::replace, "- 2025-02-02 · Works on the zelto build", "- x",
       with_line(fixture, "- 2025-02-02 · Works on the zelto build", "x")},
      {"across lines by replace", Edit::replace, "zelto build\nShips", "y",
       with_line(fixture, "zelto build\nShips", "y")},
      {"the whole sourced line", Edit::remove, "- 2025-02-01 · from the user · Prefers short replies", "",
       with_line(fixture, "- 2025-02-01 · from the user · Prefers short replies\n", "")},
      {"the fact of a dated line", Edit::remove, "Works on the zelto build", "",
       with_line(fixture, "- 2025-02-02 · Works on the zelto build\n", "")},
      {"one word", Edit::remove, "zelto", "", with_line(fixture, "the zelto build", "the  build")},
      // What stays of a struck line is still more than marks.
      {"the text of a struck line", Edit::remove, "Uses tabs", "", with_line(fixture, "~~Uses tabs~~", "~~~~")},
      {"across lines by remove", Edit::remove, "build\nShips", "",
       "That passage spans more than one line. Pass text from one line, or use replace.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home.write("MEMORY.md", fixture);
    const MemoryEditStatus done = c.edit == Edit::replace
                                      ? replace_memory_passage(locks, home.path(), c.old_text, c.new_text)
                                      : remove_memory_passage(locks, home.path(), c.old_text);
    if (c.fails) {
      ASSERT_FALSE(done.ok());
      EXPECT_EQ(done.error().message, c.expected);
      EXPECT_EQ(stored(), fixture);
    } else {
      ASSERT_TRUE(done.ok()) << done.error().message;
      EXPECT_EQ(stored(), c.expected);
    }
  }
}

TEST_F(MemoryEditsTest, SupersedeStrikesTheLineAndAppendsTheNewFact) {
  home.write("MEMORY.md", std::string(fixture.substr(0, fixture.size() - 1)));  // no final line feed
  auto superseded = operations.supersede_memory_fact(locks, home.path(), "zelto build", "Works on the runner",
                                                     "the user", new_york_evening);
  ASSERT_TRUE(superseded.ok()) << superseded.error().message;
  EXPECT_EQ(*superseded, "- 2025-03-01 · from the user · Works on the runner");
  const std::string struck = with_line(fixture, "- 2025-02-02 · Works on the zelto build",
                                       "- ~~2025-02-02 · Works on the zelto build~~ · superseded 2025-03-01");
  EXPECT_EQ(stored(), struck + "- 2025-03-01 · from the user · Works on the runner\n");

  auto again = operations.supersede_memory_fact(locks, home.path(), "Uses tabs", "Uses spaces", std::nullopt,
                                                new_york_evening);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(stored(), struck + "- 2025-03-01 · from the user · Works on the runner\n- 2025-03-01 · Uses spaces\n");
}

TEST_F(MemoryEditsTest, SaveScrubsEndsWithALineFeedAndCapsAfterScrubbing) {
  const auto save = [&](std::string_view text) { return save_memory_md(locks.lock(memory_md_path(home.path())), text); };
  ASSERT_TRUE(save("a").ok());
  EXPECT_EQ(stored(), "a\n");
  ASSERT_TRUE(save("").ok());
  EXPECT_EQ(stored(), "");
  ASSERT_TRUE(save("key sk-abcdefghijklmnopqrst\n").ok());
  EXPECT_EQ(stored(), "key «redacted 23 chars»\n");

  // 262,144 bytes and a line feed: one over.
  const std::string over(262144, 'x');
  const auto refused = save(over);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, MemoryEditKind::too_large);
  EXPECT_EQ(refused.error().message, "The file would be over 256 KB.");
  EXPECT_EQ(stored(), "key «redacted 23 chars»\n");

  // Over the cap as sent, under it once the key block is a marker.
  const std::string block = "-----BEGIN PRIVATE KEY-----\n" + std::string(1000, 'A') + "\n-----END PRIVATE KEY-----";
  const std::string shrinking = std::string(262200 - block.size() - 1, 'y') + "\n" + block;
  ASSERT_EQ(shrinking.size(), 262200u);
  ASSERT_TRUE(save(shrinking).ok());
  EXPECT_EQ(stored(), std::string(262200 - block.size() - 1, 'y') + "\n«redacted " + std::to_string(block.size()) +
                          " chars»\n");

  std::filesystem::remove(memory_md_path(home.path()));
  std::filesystem::create_directories(memory_md_path(home.path()) / "inside");
  const auto folder = save("x");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().kind, MemoryEditKind::io);
  EXPECT_EQ(folder.error().message, "Is a directory");
}

TEST_F(MemoryEditsTest, WritesStartedTogetherAllLand) {
  const runner_tools::MemoryWriter writer{operations, locks, home.path()};
  home.write("MEMORY.md", "- 2025-02-02 · Old fact\n");
  std::atomic<bool> go{false};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      EXPECT_TRUE(runner_tools::append_memory_fact(writer, "fact " + std::to_string(i), std::nullopt, new_york_evening)
                      .ok());
      EXPECT_TRUE(runner_tools::append_daily_log(writer, "event " + std::to_string(i), std::nullopt, new_york_evening)
                      .ok());
    });
  }
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    EXPECT_TRUE(operations.supersede_memory_fact(locks, home.path(), "Old fact", "New fact", std::nullopt,
                                                 new_york_evening)
                    .ok());
  });
  // A reader sees one whole version: every line it reads is complete.
  std::thread reader([&] {
    while (!go) std::this_thread::yield();
    while (!done) {
      const std::string text = read_memory_text(home.path());
      EXPECT_TRUE(text.empty() || text.back() == '\n');
      EXPECT_NE(text.find("2025-02-02 · Old fact"), std::string::npos);
    }
  });
  go = true;
  for (auto& thread : threads) thread.join();
  done = true;
  reader.join();

  const std::string memory = stored();
  const std::string log = testing::read_file(runner_tools::daily_log_path(home.path(), "2025-03-01"));
  for (int i = 0; i < 50; ++i) {
    EXPECT_NE(memory.find("- 2025-03-01 · fact " + std::to_string(i) + "\n"), std::string::npos) << i;
    EXPECT_NE(log.find(" · event " + std::to_string(i) + "\n"), std::string::npos) << i;
  }
  EXPECT_NE(memory.find("- ~~2025-02-02 · Old fact~~ · superseded 2025-03-01\n"), std::string::npos);
  EXPECT_NE(memory.find("- 2025-03-01 · New fact\n"), std::string::npos);
}

TEST_F(MemoryEditsTest, AHashGuardedWriteRacingAnAppendFailsStaleOrBothLand) {
  const runner_tools::MemoryWriter writer{operations, locks, home.path()};
  ScrubbingMemoryMdWriter scrubbing;
  for (int round = 0; round < 20; ++round) {
    home.write("MEMORY.md", "base\n");
    const std::string opened = memory_md_hash(home.path());
    std::atomic<bool> go{false};
    bool edit_landed = false;
    std::thread edit([&] {
      while (!go) std::this_thread::yield();
      edit_landed = write_bot_memory_file(locks, scrubbing, home.path(), "edited\n", opened).ok();
    });
    std::thread append([&] {
      while (!go) std::this_thread::yield();
      EXPECT_TRUE(runner_tools::append_memory_fact(writer, "added", std::nullopt, new_york_evening).ok());
    });
    go = true;
    edit.join();
    append.join();
    // Either the edit came first and the append followed it, or the edit
    // saw the appended file and refused.
    EXPECT_EQ(stored(), edit_landed ? "edited\n- 2025-03-01 · added\n" : "base\n- 2025-03-01 · added\n");
  }
}

}  // namespace
}  // namespace zelto::memory
