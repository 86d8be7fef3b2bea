/*
 * Checks how a recall search collects hits from daily logs, MEMORY.md and notes, with an optional
 * pattern and an optional time range. The fixture writes a small workspace under a fixed time
 * zone, and its search helper turns a pattern and bounds into a query. Expected hits carry a time,
 * a source label and the cleaned text, and they are compared in order: logs by day, then
 * MEMORY.md, then notes.
 */
#include "runner/src/bots/memory/recall_search.hpp"

#include <gtest/gtest.h>

#include "base/tests/support/temp_folder.hpp"
#include "runner/tests/support/scoped_time_zone.hpp"

namespace zelto::memory {
namespace {

using testing::TempFolder;

// Two daily logs, MEMORY.md and one note, in Berlin's summer time.
class RecallSearch : public ::testing::Test {
 protected:
  // The first log mixes proper entries with lines that must not count as entries: a heading, a
  // line without the dash and an hour of one digit. One entry ends in a carriage return, and one
  // has a time but no text.
  RecallSearch() {
    workspace_.write("memory/log/2024-05-06.md",
                     "# Monday\n"
                     "- 14:30 \u00B7 bought milk\r\n"
                     "- 14:30\n"
                     "14:45 \u00B7 milk without the dash\n"
                     "- 9:05 \u00B7 milk, one hour digit\n"
                     "- 23:59 \u00B7 late milk\n");
    workspace_.write("memory/log/2024-05-07.md", "- 08:00 \u00B7 milk again\n- 10:00 \u00B7 bread\n");
    workspace_.write("MEMORY.md",
                     "# Memory\n"
                     "- 2024-05-06 likes milk\n"
                     "\n"
                     "   \n"
                     "  oat milk is fine  \n"
                     "- - 2024-05-01 milk allergy ruled out\n");
    workspace_.write("memory/groceries.md", "milk from the corner shop\nbread\n");
    workspace_.write("memory/_hidden.md", "milk\n");
  }

  std::vector<RecallHit> search(const char* pattern, std::optional<Timestamp> since = std::nullopt,
                                std::optional<Timestamp> until = std::nullopt) {
    // The query takes a pointer to the pattern, so the compiled object has to live until the
    // search returns. A null pattern stays a null pointer, which asks for log entries alone.
    std::optional<Regex> compiled;
    if (pattern != nullptr) compiled.emplace(*Regex::compile(pattern));
    return search_memory_for_recall(workspace_.path(), RecallQuery{compiled ? &*compiled : nullptr, since, until});
  }

  // Local times in the logs become timestamps through this zone; under another one the expected
  // numbers would shift.
  testing::ScopedTimeZone zone_{"Europe/Berlin"};
  TempFolder workspace_;
};

constexpr Timestamp may6 = 1714946400;  // 2024-05-06 00:00 +02:00
constexpr Timestamp may7 = may6 + 86400;

TEST_F(RecallSearch, LogsThenMemoryThenNotes) {
  // The carriage return and outer spaces are gone from the texts, but the dashes of MEMORY.md
  // lines remain. A memory line takes its time from a date at its start, even behind two dashes:
  // 2024-05-01 gives midnight five days before may6. A line without a date has no time, and
  // "_hidden.md" is not searched although it contains the word.
  EXPECT_EQ(search("milk"), (std::vector<RecallHit>{
                                {may6 + 14 * 3600 + 30 * 60, "log 2024-05-06 14:30", "bought milk"},
                                {may6 + 23 * 3600 + 59 * 60, "log 2024-05-06 23:59", "late milk"},
                                {may7 + 8 * 3600, "log 2024-05-07 08:00", "milk again"},
                                {may6, "MEMORY.md", "- 2024-05-06 likes milk"},
                                {std::nullopt, "MEMORY.md", "oat milk is fine"},
                                {may6 - 5 * 86400, "MEMORY.md", "- - 2024-05-01 milk allergy ruled out"},
                                {std::nullopt, "memory/groceries.md", "milk from the corner shop"},
                            }));
}

TEST_F(RecallSearch, WithoutAQueryOnlyLogEntries) {
  // The entry with no text appears here with an empty string, while a search for "milk" passes it
  // over.
  EXPECT_EQ(search(nullptr), (std::vector<RecallHit>{
                                 {may6 + 14 * 3600 + 30 * 60, "log 2024-05-06 14:30", "bought milk"},
                                 {may6 + 14 * 3600 + 30 * 60, "log 2024-05-06 14:30", ""},
                                 {may6 + 23 * 3600 + 59 * 60, "log 2024-05-06 23:59", "late milk"},
                                 {may7 + 8 * 3600, "log 2024-05-07 08:00", "milk again"},
                                 {may7 + 10 * 3600, "log 2024-05-07 10:00", "bread"},
                             }));
}

TEST_F(RecallSearch, TheRangeDropsDatedEntriesOnly) {
  // The 05-06 log is still read (its day ends exactly at `since`), but its
  // entries fall before it; undated memory lines are never dropped.
  EXPECT_EQ(search("milk", may7), (std::vector<RecallHit>{
                                      {may7 + 8 * 3600, "log 2024-05-07 08:00", "milk again"},
                                      {std::nullopt, "MEMORY.md", "oat milk is fine"},
                                      {std::nullopt, "memory/groceries.md", "milk from the corner shop"},
                                  }));
  // The upper bound is inclusive: bread at exactly 10:00 stays, and the 08:00 entry falls before
  // the 09:00 start.
  EXPECT_EQ(search(nullptr, may7 + 9 * 3600, may7 + 10 * 3600),
            (std::vector<RecallHit>{{may7 + 10 * 3600, "log 2024-05-07 10:00", "bread"}}));
  // One second before May 6 drops both logs and the memory line dated that day, but keeps the one
  // from May 1.
  EXPECT_EQ(search("milk", std::nullopt, may6 - 1),
            (std::vector<RecallHit>{{std::nullopt, "MEMORY.md", "oat milk is fine"},
                                    {may6 - 5 * 86400, "MEMORY.md", "- - 2024-05-01 milk allergy ruled out"},
                                    {std::nullopt, "memory/groceries.md", "milk from the corner shop"}}));
}

TEST(RecallSearchEmpty, AnEmptyWorkspaceHasNoHits) {
  TempFolder workspace;
  // An empty pattern matches any text, so the empty result comes from the lack of files and not
  // from a failed match.
  const Regex any = *Regex::compile("");
  EXPECT_TRUE(search_memory_for_recall(workspace.path(), RecallQuery{&any, std::nullopt, std::nullopt}).empty());
}

}  // namespace
}  // namespace zelto::memory
