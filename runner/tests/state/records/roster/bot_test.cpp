// The bot record: its one text form, its value form and its reader.
#include <gtest/gtest.h>

#include <string>

#include "base/src/json/write.hpp"
#include "runner/src/state/records/roster/bot.hpp"
#include "runner/tests/support/roster_printers.hpp"
#include "runner/tests/support/text_read_cases.hpp"

namespace zelto::roster {
namespace {

using testing::TextCase;

// A bot without picture, model, thinking level and working folder.
constexpr std::string_view plain_bot =
    R"({"id":"bot-1","name":"Ada","description":"Writes","symbol_name":"sparkles","accent":"indigo",)"
    R"("runner_id":"dev-1","provider":"deepseek","instructions":"","created_at":1700000000.0})";

// Every member is present, in the order the writer uses. The array form uses the same order, so
// `avatar` is element 5 and `created_at` element 12.
constexpr std::string_view full_bot =
    R"({"id":"bot-1","name":"Ada","description":"Writes","symbol_name":"sparkles","accent":"indigo",)"
    R"("avatar":{"id":"att-1","name":"a.png","mime":"image/png","size":5,"width":64,"height":64},)"
    R"("runner_id":"dev-1","provider":"anthropic","model":"claude","thinking":"high",)"
    R"("instructions":"Be brief","workdir":"~/src","created_at":1700000000.25})";

// The in-memory twin of `full_bot`. The two must change together, since the writing test compares
// them byte for byte and the value-form test lists the same members under sorted names.
Bot sample_full_bot() {
  Bot bot;
  bot.id = "bot-1";
  bot.name = "Ada";
  bot.description = "Writes";
  bot.symbol_name = "sparkles";
  bot.accent = "indigo";
  // The positions are id, name, mime, size, width and height, matching the `avatar` object in
  // `full_bot`.
  bot.avatar = chat::Attachment{"att-1", "a.png", "image/png", 5, 64, 64};
  bot.runner_id = "dev-1";
  bot.provider = "anthropic";
  bot.model = "claude";
  bot.thinking = "high";
  bot.instructions = "Be brief";
  bot.workdir = "~/src";
  // A quarter is exact in binary floating point, so the number is written as 1700000000.25 with no
  // rounding digits.
  bot.created_at = 1700000000.25;
  return bot;
}

// Objects and positional arrays both lead to one written form. Avatar, model, thinking and workdir
// may be null or absent and are then left out of the text. `instructions` behaves differently:
// absent, it becomes an empty text that is still written, but null is a fault.
TEST(BotRecord, Reading) {
  // The array faults name the position at which reading stopped, not always the array's own
  // length. With five elements the missing `avatar` at index 5 is tolerated as an optional, and
  // the required `runner_id` at index 6 is the first real gap, hence "invalid length 6". Six
  // elements stop at the same place. When several object members are missing, the earliest in
  // record order is named. A second `model` is a duplicate even if the first was null, so presence
  // is what counts, not the value.
  const TextCase cases[] = {
      {"plain bot", plain_bot, plain_bot},
      {"full bot", full_bot, full_bot},
      {"members in any order",
       R"({"created_at":1700000000.0,"provider":"deepseek","runner_id":"dev-1","accent":"indigo","symbol_name":"sparkles",)"
       R"("description":"Writes","name":"Ada","id":"bot-1","instructions":""})",
       plain_bot},
      {"integer created_at",
       R"({"id":"bot-1","name":"Ada","description":"Writes","symbol_name":"sparkles","accent":"indigo",)"
       R"("runner_id":"dev-1","provider":"deepseek","instructions":"","created_at":1700000000})",
       plain_bot},
      {"the four optionals null",
       R"({"id":"bot-1","name":"Ada","description":"Writes","symbol_name":"sparkles","accent":"indigo","avatar":null,)"
       R"("runner_id":"dev-1","provider":"deepseek","model":null,"thinking":null,"instructions":"","workdir":null,)"
       R"("created_at":1700000000.0})",
       plain_bot},
      {"no instructions",
       R"({"id":"bot-1","name":"Ada","description":"Writes","symbol_name":"sparkles","accent":"indigo",)"
       R"("runner_id":"dev-1","provider":"deepseek","created_at":1700000000.0})",
       plain_bot},
      {"unknown color dropped",
       R"({"id":"bot-1","name":"Ada","description":"Writes","symbol_name":"sparkles","accent":"indigo","color":{"r":[1]},)"
       R"("runner_id":"dev-1","provider":"deepseek","instructions":"","created_at":1700000000.0})",
       plain_bot},
      {"thinking kept verbatim",
       R"({"id":"b","name":"n","description":"d","symbol_name":"s","accent":"a","runner_id":"r","provider":"p",)"
       R"("thinking":" HIGH ","created_at":0})",
       R"({"id":"b","name":"n","description":"d","symbol_name":"s","accent":"a","runner_id":"r","provider":"p",)"
       R"("thinking":" HIGH ","instructions":"","created_at":0.0})"},
      {"array with null at 5, 8, 9 and 11",
       R"(["bot-1","Ada","Writes","sparkles","indigo",null,"dev-1","deepseek",null,null,"",null,1700000000])", plain_bot},
      {"array of every member",
       R"(["bot-1","Ada","Writes","sparkles","indigo",{"id":"att-1","name":"a.png","mime":"image/png","size":5,)"
       R"("width":64,"height":64},"dev-1","anthropic","claude","high","Be brief","~/src",1700000000.25])",
       full_bot},

      {"null instructions", R"({"id":"b","name":"n","description":"d","symbol_name":"s","accent":"a","runner_id":"r",)"
                            R"("provider":"p","instructions":null,"created_at":0})",
       "", "invalid type: null, expected a string"},
      {"null name", R"({"id":"b","name":null,"description":"d","symbol_name":"s","accent":"a","runner_id":"r",)"
                    R"("provider":"p","created_at":0})",
       "", "", "null"},
      {"number for name", R"({"id":"b","name":5,"description":"d","symbol_name":"s","accent":"a","runner_id":"r",)"
                          R"("provider":"p","created_at":0})",
       "", "", "integer `5`"},
      {"text for created_at", R"({"id":"b","name":"n","description":"d","symbol_name":"s","accent":"a","runner_id":"r",)"
                              R"("provider":"p","created_at":"0"})",
       "", "invalid type: string \"0\", expected f64"},
      {"text for avatar", R"({"id":"b","name":"n","description":"d","symbol_name":"s","accent":"a","avatar":"a.png",)"
                          R"("runner_id":"r","provider":"p","created_at":0})",
       "", "invalid type: string \"a.png\", expected struct Attachment"},
      {"avatar without size", R"({"id":"b","name":"n","description":"d","symbol_name":"s","accent":"a",)"
                              R"("avatar":{"id":"a","name":"n","mime":"m"},"runner_id":"r","provider":"p","created_at":0})",
       "", "", "`size`"},
      {"no accent", R"({"id":"b","name":"n","description":"d","symbol_name":"s","runner_id":"r","provider":"p",)"
                    R"("created_at":0})",
       "", "missing field `accent`"},
      {"no name and no accent", R"({"id":"b","description":"d","symbol_name":"s","runner_id":"r","provider":"p",)"
                                R"("created_at":0})",
       "", "", "`name`"},
      {"no runner_id and no provider", R"({"id":"b","name":"n","description":"d","symbol_name":"s","accent":"a",)"
                                       R"("created_at":0})",
       "", "", "`runner_id`"},
      {"Name is not name", R"({"id":"b","Name":"n","description":"d","symbol_name":"s","accent":"a","runner_id":"r",)"
                           R"("provider":"p","created_at":0})",
       "", "", "`name`"},
      {"empty object", "{}", "", "", "`id`"},
      {"name twice", R"({"id":"b","name":"n","name":"m","description":"d","symbol_name":"s","accent":"a",)"
                     R"("runner_id":"r","provider":"p","created_at":0})",
       "", "duplicate field `name`"},
      {"model twice, first null", R"({"id":"b","name":"n","description":"d","symbol_name":"s","accent":"a",)"
                                  R"("runner_id":"r","provider":"p","model":null,"model":"m","created_at":0})",
       "", "", "`model`"},
      {"array of five", R"(["b","n","d","s","a"])", "", "invalid length 6, expected struct Bot with 13 elements"},
      {"array of six", R"(["b","n","d","s","a",null])", "", "", "length 6,"},
      {"array of twelve", R"(["b","n","d","s","a",null,"r","p",null,null,"",null])", "", "", "length 12,"},
      {"array of fourteen", R"(["b","n","d","s","a",null,"r","p",null,null,"",null,0,0])", "", "trailing characters"},
      {"a text", R"("bot-1")", "", "invalid type: string \"bot-1\", expected struct Bot"},
      {"null", "null", "", "", "expected struct Bot"},
  };
  // Writing back is part of each successful row, which is how an integer `created_at` shows up as
  // 1700000000.0 and how an unknown member such as `color` is seen to be dropped.
  testing::expect_text_reads<Bot>(&read_bot_json, &bot_json, cases);
}

TEST(BotRecord, WritingFromMemory) {
  EXPECT_EQ(bot_json(sample_full_bot()), full_bot);
  // Starting from the full bot and clearing members shows that a cleared optional leaves no trace
  // in the text, neither a null nor a stray comma.
  Bot plain = sample_full_bot();
  plain.avatar.reset();
  plain.model.reset();
  plain.thinking.reset();
  plain.workdir.reset();
  // Cleared instructions are still written, as an empty text, because this member is a plain
  // string and not an optional.
  plain.instructions.clear();
  plain.provider = "deepseek";
  // A whole number of seconds is still written with a fraction, as 1700000000.0, because the
  // member is a floating-point value.
  plain.created_at = 1700000000;
  EXPECT_EQ(bot_json(plain), plain_bot);
  // The appending writer must add to what the buffer already holds; the leading bracket would
  // vanish if it cleared or replaced the string.
  std::string appended = "[";
  write_bot_json(appended, plain);
  EXPECT_EQ(appended, "[" + std::string(plain_bot));
}

TEST(BotRecord, ValueFormListsMembersByName) {
  const Bot bot = sample_full_bot();
  // Going through a JSON value sorts the members by name, and does so inside the nested avatar
  // too, where `height` comes first and `width` last.
  const std::string text = json::write_compact(write_bot_value(bot));
  EXPECT_EQ(text,
            R"({"accent":"indigo","avatar":{"height":64,"id":"att-1","mime":"image/png","name":"a.png","size":5,)"
            R"("width":64},"created_at":1700000000.25,"description":"Writes","id":"bot-1","instructions":"Be brief",)"
            R"("model":"claude","name":"Ada","provider":"anthropic","runner_id":"dev-1","symbol_name":"sparkles",)"
            R"("thinking":"high","workdir":"~/src"})");
  // The sorted text must read back to an equal bot. The assertion prints the fault's message and
  // stops before the result is dereferenced.
  auto back = read_bot_json(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, bot);
}

// Faults in text carry where they are.
TEST(BotRecord, FaultPosition) {
  // The line break inside the input puts the fault on the second line. There `"name"` takes
  // columns 1 to 6 and the colon column 7, so the offending 7 stands in column 8.
  auto read = read_bot_json("{\"id\":\"b\",\n\"name\":7}");
  ASSERT_FALSE(read.ok());
  // A wrong type is reported where it is met, before the members still missing from this object
  // are considered; otherwise the message would name `description` or another absent member.
  EXPECT_EQ(read.error().message(), "invalid type: integer `7`, expected a string at line 2 column 8");
}

}  // namespace
}  // namespace zelto::roster
