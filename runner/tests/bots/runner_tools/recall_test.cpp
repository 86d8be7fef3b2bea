/*
 * Runs recall on JSON arguments and compares its full answer text, covering refused arguments,
 * literal word matching, the merge of chats with memory files, and the result limit. The fixture
 * pins the clock and the time zone, because expected lines hold local times such as "today 14:04".
 * Tests store messages through say and ask through recall_text, which folds the answer and its
 * summary, or the failure, into one string.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/src/json/write.hpp"
#include "runner/src/bots/runner_tools/memory_tools.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/tests/bots/runner_tools/runner_tool_fixture.hpp"
#include "runner/tests/support/scoped_time_zone.hpp"

namespace zelto::runner_tools {
namespace {

// 2025-03-03 14:05 in Berlin.
constexpr std::int64_t now = 1741007100;
constexpr std::int64_t hour = 3600;

class Recall : public RunnerToolFixture {
 protected:
  Recall() {
    f.clock().set_since_epoch(std::chrono::seconds(now));
    f.add_chat(testing::AppFixture::sample_chat("group-1", {"bot-ada", "bot-bo", "bot-gone"}));
    f.add_chat(testing::AppFixture::sample_chat("dm-bo", {"bot-bo"}));
  }

  // The clock stands still at now, so created_at is overwritten to give a message its age; the
  // newest-first order and the time ranges depend on it.
  void say(std::string_view chat_id, chat::Author author, std::string text, double at) {
    chat::Message message = roster::new_message(std::string(chat_id), std::move(author),
                                             chat::TextBody{std::move(text), {}, {}}, app().clock);
    message.created_at = at;
    EXPECT_TRUE(roster::store_message(app(), message, false).ok());
  }

  // The answer, or "failed: " and the failure; the summary after " | ".
  std::string recall_text(std::string_view args) {
    const auto out = recall(arguments(args), context);
    if (!out.ok()) return "failed: " + out.error().full_text();
    return text_of(*out) + " | " + out->details->find("summary")->as_string();
  }

  // Members are built before the constructor body runs, so the zone is already set when the chats
  // are added. In UTC, now would read 13:05 and the expected times would be an hour off.
  testing::ScopedTimeZone zone{"Europe/Berlin"};
};

TEST_F(Recall, ArgumentFailures) {
  struct Case {
    std::string_view arguments;
    std::string_view failure;
  };
  // Blank words and a query that is not a string count as no words. A time that cannot be read is
  // quoted back exactly as passed, spaces included.
  const Case cases[] = {
      {R"({})", "failed: Pass words to look for, or a time range."},
      {R"({"query":"  \n "})", "failed: Pass words to look for, or a time range."},
      {R"({"query":5})", "failed: Pass words to look for, or a time range."},
      {R"({"query":"x","since":" 3x "})", "failed: Could not read since  3x "},
      {R"({"query":"x","until":"soon"})", "failed: Could not read until soon"},
  };
  for (const auto& c : cases) EXPECT_EQ(recall_text(c.arguments), c.failure) << c.arguments;
}

TEST_F(Recall, WordsMatchThemselvesIgnoringCase) {
  const chat::Author user = chat::YouAuthor{};
  // Some texts have a twin that a pattern match would also find: a.b as a pattern matches axb, and
  // [x] matches x. The count "1 of 1" shows the twin stayed out.
  for (std::string text : {"a.b", "axb", "[x]", "x", "c++", "cc", "HELLO there", "she said \"Yes\"", "C:\\Temp"}) say("dm-ada", user, text, now - 60);
  struct Case {
    std::string_view query;
    std::string_view expected;
  };
  const Case cases[] = {
      {"a.b", "- today 14:04 · your chat with the user · the user · a.b | Recalled 1 of 1"},
      {"[x]", "- today 14:04 · your chat with the user · the user · [x] | Recalled 1 of 1"},
      {"c++", "- today 14:04 · your chat with the user · the user · c++ | Recalled 1 of 1"},
      {"hello", "- today 14:04 · your chat with the user · the user · HELLO there | Recalled 1 of 1"},
      {"zzz \\E", "Nothing found. | Recalled nothing"},
      // Words that JSON escapes still find their texts.
      {"\"yes\"", "- today 14:04 · your chat with the user · the user · she said \"Yes\" | Recalled 1 of 1"},
      {"c:\\temp", "- today 14:04 · your chat with the user · the user · C:\\Temp | Recalled 1 of 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recall_text(R"({"query":)" + json::write_compact(json::Value(std::string(c.query))) + "}"),
              c.expected)
        << c.query;
  }
}

TEST_F(Recall, MergesMemoryAndChatsNewestFirst) {
  const auto log_folder = context.memory_home / "memory" / "log";
  std::filesystem::create_directories(log_folder);
  std::ofstream(log_folder / "2025-03-02.md") << "- 09:30 · in x · deploy went out\n";
  std::ofstream(context.memory_home / "MEMORY.md") << "- Ada runs the deploy\n";

  say("dm-ada", chat::YouAuthor{}, "please deploy", now - 2 * hour);
  say("group-1", chat::BotAuthor{"bot-bo"}, "deploy  \n looks\tgood", now - 2 * hour);  // same time: roster order
  say("group-1", chat::BotAuthor{"bot-gone"}, "deploy from a ghost", now - 3 * 86400);
  say("group-1", chat::BotAuthor{"bot-ada"}, "I deploy now", now - 30 * 60);
  say("group-1", chat::SystemAuthor{}, "deploy notice", now - 60);
  say("dm-bo", chat::YouAuthor{}, "deploy elsewhere", now - 60);  // not Ada's chat
  // Longer than a line shows: the expected line keeps 240 characters, 7 for "deploy " and 233 of
  // the z's, then an ellipsis.
  say("dm-ada", chat::YouAuthor{}, "deploy " + std::string(300, 'z'), now - 5 * hour);

  // Undated memory lines come after the oldest dated one. Runs of whitespace shrink to one space,
  // the system notice is left out, and bot-gone appears under its id.
  const std::string expected =
      "- today 13:35 · group \"Ada, Bo, bot-gone\" · you · I deploy now\n"
      "- today 12:05 · your chat with the user · the user · please deploy\n"
      "- today 12:05 · group \"Ada, Bo, bot-gone\" · Bo · deploy looks good\n"
      "- today 09:05 · your chat with the user · the user · deploy " + std::string(233, 'z') + "…\n"
      "- yesterday 09:30 · log 2025-03-02 09:30 · in x · deploy went out\n"
      "- 2025-02-28 14:05 · group \"Ada, Bo, bot-gone\" · bot-gone · deploy from a ghost\n"
      "- MEMORY.md · - Ada runs the deploy | Recalled 7 of 7";
  EXPECT_EQ(recall_text(R"({"query":"DEPLOY"})"), expected);

  // A time range alone: everything in it, without timeless memory lines.
  EXPECT_EQ(recall_text(R"({"since":"1h"})"),
            "- today 13:35 · group \"Ada, Bo, bot-gone\" · you · I deploy now | Recalled 1 of 1");
  // The until end is inclusive: 2h before 14:05 is 12:05, and both messages stamped then are kept,
  // while 13:35 falls outside. With words given, the undated MEMORY.md line stays in despite the
  // range.
  EXPECT_EQ(recall_text(R"({"query":"deploy","since":"today","until":"2h"})"),
            "- today 12:05 · your chat with the user · the user · please deploy\n"
            "- today 12:05 · group \"Ada, Bo, bot-gone\" · Bo · deploy looks good\n"
            "- today 09:05 · your chat with the user · the user · deploy " + std::string(233, 'z') +
                "…\n"
                "- MEMORY.md · - Ada runs the deploy | Recalled 4 of 4");
}

TEST_F(Recall, LimitsAndTheRest) {
  for (int i = 0; i < 60; ++i) say("dm-ada", chat::YouAuthor{}, "hit " + std::to_string(i), now - 100 + i);
  // The limit is pasted in as raw JSON, so a row can pass a number, a quoted string or, when
  // empty, no limit. The closing "(40 more" line has no leading dash and is not counted.
  auto lines = [&](std::string_view limit) {
    std::string args = R"({"query":"hit")";
    if (!limit.empty()) args += ",\"limit\":" + std::string(limit);
    args += "}";
    const auto out = recall(arguments(args), context);
    EXPECT_TRUE(out.ok());
    const std::string text = text_of(*out);
    std::size_t count = text.starts_with("- ") ? 1 : 0;
    for (std::size_t at = text.find("\n- "); at != std::string::npos; at = text.find("\n- ", at + 1)) ++count;
    return count;
  };
  struct Case {
    std::string_view limit;
    std::size_t lines;
  };
  // Whole numbers are held between 1 and 50, so 0 gives 1 and 500 gives 50. A negative, a fraction
  // or a string falls back to 20.
  const Case cases[] = {{"0", 1}, {"500", 50}, {"-1", 20}, {"2.5", 20}, {"", 20}, {"7", 7}, {"\"9\"", 20}};
  for (const auto& c : cases) EXPECT_EQ(lines(c.limit), c.lines) << c.limit;

  const std::string text = recall_text(R"({"query":"hit","limit":20})");
  EXPECT_TRUE(text.starts_with("- today 14:04 · your chat with the user · the user · hit 59\n")) << text;
  EXPECT_TRUE(text.ends_with("\n(40 more; narrow the words or the time range) | Recalled 20 of 60")) << text;
}

}  // namespace
}  // namespace zelto::runner_tools
