// The routine record: its one text form, its value form and its reader.
#include <gtest/gtest.h>

#include <string>

#include "base/src/json/write.hpp"
#include "runner/src/state/records/roster/routine.hpp"
#include "runner/tests/support/roster_printers.hpp"
#include "runner/tests/support/text_read_cases.hpp"

namespace zelto::roster {
namespace {

using testing::TextCase;

// Only the required members. The optional ones are left out of the text when unset, not written as
// null, so the row with explicit nulls comes back in this form.
constexpr std::string_view plain_routine =
    R"({"id":"rt-1","bot_id":"bot-1","name":"Daily","prompt":"Sum up","schedule":"every 1d","is_enabled":true,)"
    R"("enabled_at":1700000000.0,"created_at":1699990000.5})";

// Adds the four optional members at positions 7 to 10, which are written between `enabled_at` and
// `created_at`. The three members about the writers, at 12 to 14, are still absent.
constexpr std::string_view full_routine =
    R"({"id":"rt-1","bot_id":"bot-1","name":"Daily","prompt":"Sum up","schedule":"every 1d","is_enabled":false,)"
    R"("enabled_at":1700000000.0,"last_run_at":1700086400.125,"last_outcome":"sent","paused_reason":"away",)"
    R"("check":"return 1","created_at":1699990000.5})";

// The numbers are positions in the array form, checked while compiling. Moving a member would
// change the meaning of arrays already written that way.
static_assert(match_routine_field("id") == 0);
static_assert(match_routine_field("check") == 10);
// Required, yet placed after four optional members, so an array must fill 7 to 10 with nulls to
// reach it.
static_assert(match_routine_field("created_at") == 11);
// The members from here to 14 are optional and come last, so an array of twelve still reads.
static_assert(match_routine_field("written_by_bot") == 12);
static_assert(match_routine_field("written_in_chat") == 13);
static_assert(match_routine_field("enabled_by_bot") == 14);
// Names are matched with their case, and in full: `schedule_text` below does not count as
// `schedule`.
static_assert(!match_routine_field("Check"));
static_assert(!match_routine_field("schedule_text"));

// A routine view carries members the record does not know, `is_running`, `next_run_at` and
// `schedule_text`; they are skipped, so the view reads as the plain record. The schedule is kept
// as text and not checked: "every 3 fortnights" goes through unchanged.
TEST(RoutineRecord, Reading) {
  // Seven, eight and eleven elements all fail with length 11, because positions 7 to 10 are
  // optional and `created_at` is the next one required. Six elements fail with length 6, where
  // `enabled_at` is missing. With thirteen the length is fine, and the fault is the type of
  // position 12, which must be a string and is 0.
  const TextCase cases[] = {
      {"plain routine", plain_routine, plain_routine},
      {"full routine", full_routine, full_routine},
      {"optionals null",
       R"({"id":"rt-1","bot_id":"bot-1","name":"Daily","prompt":"Sum up","schedule":"every 1d","is_enabled":true,)"
       R"("enabled_at":1700000000.0,"last_run_at":null,"last_outcome":null,"paused_reason":null,"check":null,)"
       R"("created_at":1699990000.5})",
       plain_routine},
      {"integer enabled_at",
       R"({"id":"rt-1","bot_id":"bot-1","name":"Daily","prompt":"Sum up","schedule":"every 1d","is_enabled":true,)"
       R"("enabled_at":1700000000,"created_at":1699990000.5})",
       plain_routine},
      {"a routine view reads as the record",
       R"({"bot_id":"bot-1","created_at":1699990000.5,"enabled_at":1700000000.0,"id":"rt-1","is_enabled":true,)"
       R"("is_running":false,"name":"Daily","next_run_at":null,"prompt":"Sum up","schedule":"every 1d",)"
       R"("schedule_text":"Every day"})",
       plain_routine},
      {"schedule no grammar reads",
       R"({"id":"r","bot_id":"b","name":"n","prompt":"p","schedule":"every 3 fortnights","is_enabled":true,)"
       R"("enabled_at":0,"last_outcome":"skipped","created_at":0})",
       R"({"id":"r","bot_id":"b","name":"n","prompt":"p","schedule":"every 3 fortnights","is_enabled":true,)"
       R"("enabled_at":0.0,"last_outcome":"skipped","created_at":0.0})"},
      {"array with null at 7 to 10",
       R"(["rt-1","bot-1","Daily","Sum up","every 1d",true,1700000000,null,null,null,null,1699990000.5])", plain_routine},
      {"the writers' members",
       R"({"id":"rt-1","bot_id":"bot-1","name":"Daily","prompt":"Sum up","schedule":"every 1d","is_enabled":true,)"
       R"("enabled_at":1700000000.0,"created_at":1699990000.5,"written_by_bot":"bot-2","written_in_chat":"c-1",)"
       R"("enabled_by_bot":"bot-3"})",
       R"({"id":"rt-1","bot_id":"bot-1","name":"Daily","prompt":"Sum up","schedule":"every 1d","is_enabled":true,)"
       R"("enabled_at":1700000000.0,"created_at":1699990000.5,"written_by_bot":"bot-2","written_in_chat":"c-1",)"
       R"("enabled_by_bot":"bot-3"})"},
      {"array of every member",
       R"(["rt-1","bot-1","Daily","Sum up","every 1d",false,1700000000,1700086400.125,"sent","away",)"
       R"("return 1",1699990000.5])",
       full_routine},

      {"no is_enabled", R"({"id":"r","bot_id":"b","name":"n","prompt":"p","schedule":"s","enabled_at":0,"created_at":0})",
       "", "missing field `is_enabled`"},
      {"no name and no created_at",
       R"({"id":"r","bot_id":"b","prompt":"p","schedule":"s","is_enabled":true,"enabled_at":0})", "", "", "`name`"},
      {"text is_enabled",
       R"({"id":"r","bot_id":"b","name":"n","prompt":"p","schedule":"s","is_enabled":"true","enabled_at":0,)"
       R"("created_at":0})",
       "", "invalid type: string \"true\", expected a boolean"},
      {"text last_run_at",
       R"({"id":"r","bot_id":"b","name":"n","prompt":"p","schedule":"s","is_enabled":true,"enabled_at":0,)"
       R"("last_run_at":"0","created_at":0})",
       "", "", "expected f64"},
      {"null schedule",
       R"({"id":"r","bot_id":"b","name":"n","prompt":"p","schedule":null,"is_enabled":true,"enabled_at":0,)"
       R"("created_at":0})",
       "", "invalid type: null, expected a string"},
      {"schedule twice",
       R"({"id":"r","bot_id":"b","name":"n","prompt":"p","schedule":"a","schedule":"b","is_enabled":true,)"
       R"("enabled_at":0,"created_at":0})",
       "", "duplicate field `schedule`"},
      {"array of eleven", R"(["r","b","n","p","s",true,0,null,null,null,null])", "",
       "invalid length 11, expected struct Routine with 15 elements"},
      {"array of eight", R"(["r","b","n","p","s",true,0,null])", "", "", "length 11,"},
      {"array of seven", R"(["r","b","n","p","s",true,0])", "", "", "length 11,"},
      {"array of six", R"(["r","b","n","p","s",true])", "", "", "length 6,"},
      {"array of five", R"(["r","b","n","p","s"])", "", "", "length 5,"},
      {"empty array", "[]", "", "", "length 0,"},
      {"array of thirteen", R"(["r","b","n","p","s",true,0,null,null,null,null,0,0])", "",
       "invalid type: integer `0`, expected a string"},
      {"a number", "5", "", "invalid type: integer `5`, expected struct Routine"},
  };
  testing::expect_text_reads<Routine>(&read_routine_json, &routine_json, cases);
}

TEST(RoutineRecord, WritingFromMemory) {
  Routine routine;
  routine.id = "rt-1";
  routine.bot_id = "bot-1";
  routine.name = "Daily";
  routine.prompt = "Sum up";
  routine.schedule = "every 1d";
  routine.is_enabled = true;
  // Given as an integer, but the member is floating point, so it is written as 1700000000.0.
  routine.enabled_at = 1700000000;
  routine.created_at = 1699990000.5;
  EXPECT_EQ(routine_json(routine), plain_routine);

  // Goes on with the same record and changes only the members in which the two texts differ, so
  // id, name and the rest must come out as before.
  routine.is_enabled = false;
  routine.last_run_at = 1700086400.125;
  // The comparison below also fixes the text behind the two constants, "sent" and "away"; changing
  // either would change what is stored.
  routine.last_outcome = std::string(routine_outcome_sent);
  routine.paused_reason = std::string(routine_paused_away);
  routine.check = "return 1";
  EXPECT_EQ(routine_json(routine), full_routine);

  // The value form sorts its keys, so `bot_id` comes first and `schedule` last, unlike the record
  // order of `routine_json`.
  const std::string value = json::write_compact(write_routine_value(routine));
  EXPECT_EQ(value,
            R"({"bot_id":"bot-1","check":"return 1","created_at":1699990000.5,"enabled_at":1700000000.0,)"
            R"("id":"rt-1","is_enabled":false,"last_outcome":"sent","last_run_at":1700086400.125,"name":"Daily",)"
            R"("paused_reason":"away","prompt":"Sum up","schedule":"every 1d"})");
  // The reader takes members in any order, so the sorted text must give back the same record.
  auto back = read_routine_json(value);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, routine);
}

}  // namespace
}  // namespace zelto::roster
