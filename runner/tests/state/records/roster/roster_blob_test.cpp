// The roster blob: its one text form and its reader.
#include <gtest/gtest.h>

#include <string>

#include "runner/src/state/records/roster/roster_blob.hpp"
#include "runner/tests/support/roster_printers.hpp"
#include "runner/tests/support/text_read_cases.hpp"

namespace zelto::roster {
namespace {

using testing::TextCase;

// The text of a default roster, used both as input and as the expected output. `unpaired_devices`
// is missing because an empty list of them is not written, and the review settings show what an
// absent `auto_review` becomes: enabled, with no rules.
constexpr std::string_view empty_roster =
    R"({"bots":[],"chats":[],"routines":[],"auto_review":{"is_enabled":true,"rules":[]},"updated_at":0.0})";

// These four macros are pasted into inputs and expected outputs alike, so each must be spelled
// just as its writer spells it, down to the `.0`. In the bot's array form the members left out
// here are the nulls at positions 5, 8, 9 and 11; the empty `instructions` is written all the
// same.
#define BOT                                                                                                 \
  R"({"id":"bot-1","name":"Ada","description":"Writes","symbol_name":"sparkles","accent":"indigo",)"        \
  R"("runner_id":"dev-1","provider":"deepseek","instructions":"","created_at":1700000000.0})"
// The null title is part of the written form, while the null at position 4 of the chat's array
// form leaves nothing behind.
#define CHAT R"({"id":"chat-1","kind":"dm","title":null,"bot_ids":["bot-1"],"is_pinned":true,"created_at":1700000000.5})"
#define ROUTINE                                                                                                  \
  R"({"id":"rt-1","bot_id":"bot-1","name":"Daily","prompt":"Sum up","schedule":"every 1d","is_enabled":true,)" \
  R"("enabled_at":1700000000.0,"created_at":1699990000.5})"
// Disabled and with one rule, unlike the default, so settings that got lost on the way would show
// in the output.
#define REVIEW R"({"is_enabled":false,"rules":[{"id":"r1","text":"Reading files","behavior":"allow"}]})"

// The fractions here, .25 and .5, are exact in binary, so the times come back digit for digit.
constexpr std::string_view full_roster = "{\"bots\":[" BOT "],\"chats\":[" CHAT "],\"routines\":[" ROUTINE
                                         "],\"auto_review\":" REVIEW ",\"updated_at\":1700000100.25}";

// `bots`, `chats` and `updated_at` are required; `routines`, `auto_review` and `unpaired_devices`
// may be absent. Absent is not the same as null: a null fails for each of the six, also by
// position in the array form. Unknown members such as `devices` are skipped, but a known one given
// twice is a fault.
TEST(RosterBlobRecord, Reading) {
  // A short array fails at the first required position it lacks. `[[],[]]` has bots and chats,
  // passes over the optional 2 and 3, and fails with length 4, where `updated_at` belongs; `[[]]`
  // fails with length 1 for `chats`. Five elements are enough, since the sixth may be missing.
  // Faults of nested records keep their own wording, so a bot without `accent` reads as a plain
  // missing field.
  const TextCase cases[] = {
      {"empty roster", empty_roster, empty_roster},
      {"full roster", full_roster, full_roster},
      {"no routines and no auto_review", R"({"bots":[],"chats":[],"updated_at":0})", empty_roster},
      {"integer updated_at", "{\"bots\":[" BOT "],\"chats\":[" CHAT "],\"routines\":[" ROUTINE
                             "],\"auto_review\":" REVIEW ",\"updated_at\":1700000000}",
       "{\"bots\":[" BOT "],\"chats\":[" CHAT "],\"routines\":[" ROUTINE "],\"auto_review\":" REVIEW
       ",\"updated_at\":1700000000.0}"},
      {"devices skipped",
       R"({"devices":[{"id":"dev-1"}],"updated_at":0.0,"auto_review":{"is_enabled":true},"chats":[],"bots":[]})",
       empty_roster},
      {"elements in their array forms",
       R"({"bots":[["bot-1","Ada","Writes","sparkles","indigo",null,"dev-1","deepseek",null,null,"",null,1700000000]],)"
       R"("chats":[["chat-1","dm",null,["bot-1"],null,true,1700000000.5]],)"
       R"("routines":[["rt-1","bot-1","Daily","Sum up","every 1d",true,1700000000,null,null,null,null,1699990000.5]],)"
       R"("auto_review":[false,[["r1","Reading files","allow"]]],"updated_at":1700000100.25})",
       full_roster},
      {"array of five", R"([[],[],[],{"is_enabled":true,"rules":[]},0])", empty_roster},
      {"unpaired Devices",
       R"({"bots":[],"chats":[],"routines":[],"auto_review":{"is_enabled":true,"rules":[]},"updated_at":0.0,)"
       R"("unpaired_devices":["dev-9"]})",
       R"({"bots":[],"chats":[],"routines":[],"auto_review":{"is_enabled":true,"rules":[]},"updated_at":0.0,)"
       R"("unpaired_devices":["dev-9"]})"},
      {"array of six, unpaired Devices", R"([[],[],[],{"is_enabled":true,"rules":[]},0,["dev-9"]])",
       R"({"bots":[],"chats":[],"routines":[],"auto_review":{"is_enabled":true,"rules":[]},"updated_at":0.0,)"
       R"("unpaired_devices":["dev-9"]})"},
      {"null unpaired Devices", R"({"bots":[],"chats":[],"updated_at":0,"unpaired_devices":null})", "", "", "null"},
      {"array of six, no unpaired Devices", R"([[],[],[],{"is_enabled":true,"rules":[]},0,[]])", empty_roster},

      {"no chats", R"({"bots":[],"updated_at":0})", "", "missing field `chats`"},
      {"no bots and no chats", R"({"updated_at":0})", "", "", "`bots`"},
      {"no updated_at", R"({"bots":[],"chats":[],"routines":[]})", "", "", "`updated_at`"},
      {"bots twice", R"({"bots":[],"bots":[],"chats":[],"updated_at":0})", "", "duplicate field `bots`"},
      {"null bots", R"({"bots":null,"chats":[],"updated_at":0})", "", "invalid type: null, expected a sequence"},
      {"null chats", R"({"bots":[],"chats":null,"updated_at":0})", "", "", "null"},
      {"null routines", R"({"bots":[],"chats":[],"routines":null,"updated_at":0})", "", "", "null"},
      {"null auto_review", R"({"bots":[],"chats":[],"auto_review":null,"updated_at":0})", "", "",
       "invalid type: null, expected struct AutoReview"},
      {"null updated_at", R"({"bots":[],"chats":[],"updated_at":null})", "", "", "null"},
      {"null in the array form", R"([[],[],null,{"is_enabled":true},0])", "", "", "null"},
      {"null last in the array form", R"([[],[],[],{"is_enabled":true},null])", "", "", "null"},
      {"a bot without accent",
       R"({"bots":[{"id":"b","name":"n","description":"d","symbol_name":"s","runner_id":"r","provider":"p",)"
       R"("created_at":0}],"chats":[],"updated_at":0})",
       "", "missing field `accent`"},
      {"the second bot fails", "{\"bots\":[" BOT R"(,{"id":"b"}],"chats":[],"updated_at":0})", "", "", "`name`"},
      {"a chat without kind", R"({"bots":[],"chats":[{"id":"c","bot_ids":[],"created_at":0}],"updated_at":0})", "", "",
       "`kind`"},
      {"a routine without schedule",
       R"({"bots":[],"chats":[],"routines":[{"id":"r","bot_id":"b","name":"n","prompt":"p","is_enabled":true,)"
       R"("enabled_at":0,"created_at":0}],"updated_at":0})",
       "", "", "`schedule`"},
      {"settings without is_enabled", R"({"bots":[],"chats":[],"auto_review":{"rules":[]},"updated_at":0})", "", "",
       "`is_enabled`"},
      {"array of four", R"([[],[],[],{"is_enabled":true}])", "",
       "invalid length 4, expected struct RosterBlob with 6 elements"},
      {"array of two", "[[],[]]", "", "", "length 4,"},
      {"array of one", "[[]]", "", "", "length 1,"},
      {"array of seven", R"([[],[],[],{"is_enabled":true},0,[],0])", "", "trailing characters"},
      {"a text", R"("roster")", "", "invalid type: string \"roster\", expected struct RosterBlob"},
  };
  // Reads each input and compares the rewritten text with the expected one, so a member that was
  // read but not written, or the reverse, shows up here.
  testing::expect_text_reads<RosterBlob>(&read_roster_blob_json, &roster_blob_json, cases);
}

TEST(RosterBlobRecord, WritingFromMemory) {
  RosterBlob blob;
  // Pins the defaults of the type itself: a roster nobody has filled must write the same text as
  // one read from just the required members.
  EXPECT_EQ(roster_blob_json(blob), empty_roster);
  // The parts come from their own readers, so this test relies on those reading the macros; a
  // wrong macro shows up here before the roster is written.
  blob.bots.push_back(read_bot_json(BOT).value());
  blob.chats.push_back(chat::read_chat_meta_json(CHAT).value());
  blob.routines.push_back(read_routine_json(ROUTINE).value());
  blob.auto_review = read_auto_review_json(REVIEW).value();
  blob.updated_at = 1700000100.25;
  std::string out;
  write_roster_blob_json(out, blob);
  EXPECT_EQ(out, full_roster);
  // Compares the records and not just the texts, which also catches a member that the writer drops
  // and the expected text lacks.
  EXPECT_EQ(read_roster_blob_json(out).value(), blob);
}

#undef BOT
#undef CHAT
#undef ROUTINE
#undef REVIEW

}  // namespace
}  // namespace zelto::roster
