/*
 * Runs the memory_update and memory_log tools against real files in the bot's memory home and
 * compares both the answers and the bytes left on disk. The clock and the time zone are fixed, so
 * the stamps in the expected lines are constant. Calls within a test build on each other: a fact
 * stored by one is found, changed or refused by the next. Text built to an exact size checks where
 * the budget warning starts.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/src/json/write.hpp"
#include "runner/src/bots/memory/memory_paths.hpp"
#include "runner/src/bots/runner_tools/memory_tools.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/tests/bots/runner_tools/runner_tool_fixture.hpp"
#include "runner/tests/support/scoped_time_zone.hpp"

namespace zelto::runner_tools {
namespace {

// 2025-03-03 14:05 in Berlin.
constexpr std::int64_t berlin_1405 = 1741007100;

// Fixes the time at 14:05 Berlin time and gives direct access to MEMORY.md, so a test can prepare
// the file without the tool and read it back afterwards. The zone must stay in force for the whole
// test, since the same instant is 13:05 in UTC.
class MemoryTools : public RunnerToolFixture {
 protected:
  MemoryTools() { f.clock().set_since_epoch(std::chrono::seconds(berlin_1405)); }

  std::filesystem::path memory_md() const { return memory::memory_md_path(context.memory_home); }

  void write_memory(std::string_view text) {
    // The folder may not exist yet, and a stream does not create it. The unnamed stream closes at
    // the end of its statement, so the text is on disk before a tool opens the file.
    std::filesystem::create_directories(context.memory_home);
    std::ofstream(memory_md(), std::ios::binary) << text;
  }

  // A file that cannot be opened reads as an empty string, so this cannot tell a missing file from
  // an empty one.
  std::string read_memory() const {
    std::ifstream in(memory_md(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // `lines` lines (each with its line feed) whose first is the fact "Ada
  // likes tea" and whose first 200, joined by line feeds, take `loaded`
  // bytes.
  static std::string memory_of(std::size_t lines, std::size_t loaded) {
    const std::string first = "- 2025-03-01 · Ada likes tea";
    const std::size_t joined_lines = std::min<std::size_t>(lines, 200);
    // Takes off the first line and the line feeds between the counted lines. For 3 lines and 100
    // bytes that is 100 - 29 - 2 = 69, the "·" being two bytes. The sum is unsigned, so `loaded`
    // must cover at least those parts or it wraps round.
    std::size_t rest = loaded - first.size() - (joined_lines - 1);
    std::string text = first + "\n";
    for (std::size_t i = 1; i < lines; ++i) {
      const std::size_t remaining_lines = joined_lines > i ? joined_lines - i : 1;
      // Dividing what is left by the lines still to fill gives the last counted line the exact
      // remainder: 69 becomes 34 and then 35. Lines after the first 200 get five characters and do
      // not touch the total.
      std::size_t size = i < joined_lines ? rest / remaining_lines : 5;
      if (i < joined_lines) rest -= size;
      text += std::string(size, 'x') + "\n";
    }
    return text;
  }

  // Takes the tool as a function pointer, so both tools share one path. The result is the text
  // with its summary; a failure has an empty summary. A success without a summary in its details
  // would break the lookup here.
  std::pair<std::string, std::string> run(agent::ToolOutput (*body)(const json::Value&, const RunnerToolContext&),
                                          std::string_view args) {
    const auto out = body(arguments(args), context);
    if (!out.ok()) return {"failed: " + out.error().full_text(), ""};
    return {text_of(*out), out->details->find("summary")->as_string()};
  }

  testing::ScopedTimeZone zone{"Europe/Berlin"};
};

TEST_F(MemoryTools, MemoryUpdateOutcomes) {
  using Pair = std::pair<std::string, std::string>;
  const std::string fact = "- 2025-03-03 · from your chat with the user · Ada likes tea";
  // The action is trimmed but must match in lower case, and the refusal shows it after trimming,
  // which is why nothing stands between "action" and the full stop in the second message.
  EXPECT_EQ(run(memory_update, R"({"action":"Append","text":"x"})"),
            Pair("failed: Unknown action Append. Use append, replace, remove, or supersede.", ""));
  EXPECT_EQ(run(memory_update, R"({"action":"  "})"),
            Pair("failed: Unknown action . Use append, replace, remove, or supersede.", ""));
  EXPECT_EQ(run(memory_update, R"({"action":" append ","text":"  Ada likes tea "})"),
            Pair("Remembered: " + fact, "Remembered a fact"));
  EXPECT_EQ(run(memory_update, R"({"action":"append","text":"ada LIKES tea"})"),
            Pair("Already in your memory.", "Already remembered"));
  EXPECT_EQ(run(memory_update, R"({"action":"append","text":" "})"), Pair("failed: Pass the fact to remember.", ""));
  // Only the passage is swapped; the date and source at the start of the line stay.
  EXPECT_EQ(run(memory_update, R"({"action":"replace","old_text":"tea","text":"green tea"})"),
            Pair("Updated the passage.", "Updated a memory"));
  EXPECT_EQ(run(memory_update, R"({"action":"replace","old_text":"coffee","text":"x"})"),
            Pair("failed: That passage is not in MEMORY.md. Read it again and pass the exact text.", ""));
  // The old passage is struck through with ~~ and kept, and the new fact goes on a line of its
  // own. That leaves two lines with the same date, which the next call relies on to be refused as
  // ambiguous.
  EXPECT_EQ(run(memory_update, R"({"action":"supersede","old_text":"green tea","text":"Ada likes coffee"})"),
            Pair("Superseded. New entry: - 2025-03-03 · from your chat with the user · Ada likes coffee",
                 "Superseded a memory"));
  EXPECT_EQ(run(memory_update, R"({"action":"remove","old_text":"2025-03-03"})"),
            Pair("failed: That passage appears 2 times in MEMORY.md. Pass a longer, unique passage.", ""));
  // Removing takes out the passage and not its line, so the date and source remain in the final
  // file.
  EXPECT_EQ(run(memory_update, R"({"action":"remove","old_text":"Ada likes coffee"})"),
            Pair("Removed the passage.", "Removed a memory"));
  EXPECT_EQ(read_memory(), "- 2025-03-03 · from your chat with the user · Ada likes ~~green tea~~\n"
                           "- 2025-03-03 · from your chat with the user · \n");
}

TEST_F(MemoryTools, BudgetWarningFollowsEveryOutcome) {
  struct Case {
    std::size_t lines;
    std::size_t loaded;
    bool warned;
  };
  // The limits are tested from both sides: 24000 bytes pass and 24001 warn, while a 201st line
  // warns even though the first 200 stay at 24000.
  const Case cases[] = {{200, 24000, false}, {200, 24001, true}, {201, 24000, true}, {3, 100, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.lines) + " lines, " + std::to_string(c.loaded) + " bytes");
    const std::string text = memory_of(c.lines, c.loaded);
    write_memory(text);
    // The fact is already in the file under another date, so the call writes nothing and the
    // measured size stays exactly as built. The warning must follow even this answer.
    const auto [answer, summary] = run(memory_update, R"({"action":"append","text":"Ada likes tea"})");
    EXPECT_EQ(answer, c.warned ? "Already in your memory." + std::string(memory_budget_warning)
                               : std::string("Already in your memory."));
    EXPECT_EQ(summary, "Already remembered");
    EXPECT_EQ(read_memory(), text);
  }
}

TEST_F(MemoryTools, MemoryLogNamesThePlace) {
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(run(memory_log, R"({"text":"  deployed\nthe   site "})"),
            Pair("Logged: - 14:05 · in your chat with the user · deployed the site", "Logged an event"));
  // The title is set before the chat is added, as the log line quotes it to say where the event
  // happened.
  chat::Chat group = testing::AppFixture::sample_chat("group-1", {"bot-ada", "bot-bo"});
  group.meta.title = "Launch";
  f.add_chat(group);
  context.chat_id = "group-1";
  EXPECT_EQ(run(memory_log, R"({"text":"kick-off"})"),
            Pair("Logged: - 14:05 · in group \"Launch\" · kick-off", "Logged an event"));
  // Blank text and a value that is not a string get the same refusal, and neither may leave a line
  // in the log read below.
  EXPECT_EQ(run(memory_log, R"({"text":"   "})"), Pair("failed: Pass what happened.", ""));
  EXPECT_EQ(run(memory_log, R"({"text":7})"), Pair("failed: Pass what happened.", ""));
  // The file is named after the local day, and both events share it in the order they were logged.
  std::ifstream in(context.memory_home / "memory" / "log" / "2025-03-03.md");
  std::ostringstream log;
  log << in.rdbuf();
  EXPECT_EQ(log.str(),
            "- 14:05 · in your chat with the user · deployed the site\n- 14:05 · in group \"Launch\" · kick-off\n");
}

}  // namespace
}  // namespace zelto::runner_tools
