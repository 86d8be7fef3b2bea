// Machine blobs, live turns and job activities: their text forms and
// readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/src/state/records/roster/machine_blob.hpp"
#include "runner/src/state/records/chat/tag_names.hpp"
#include "runner/tests/support/roster_printers.hpp"
#include "runner/tests/support/text_read_cases.hpp"

namespace zelto::roster {
namespace {

using testing::TextCase;

#define DEVICE                                                                                          \
  R"({"id":"dev-1","name":"Studio","model":"x86_64","os":"linux","os_version":"6.1","box_pubkey":"k",)" \
  R"("updated_at":1700000000})"

TEST(LiveTurnRecord, Reading) {
  const TextCase cases[] = {
      {"job, chat and bot", R"({"bot_id":"b","chat_id":"c","job_id":"j"})", R"({"job_id":"j","chat_id":"c","bot_id":"b"})"},
      {"routine and activity follow",
       R"({"activity":{"kind":"thinking"},"routine_id":"rt-1","job_id":"j","chat_id":"c","bot_id":"b"})",
       R"({"job_id":"j","chat_id":"c","bot_id":"b","routine_id":"rt-1","activity":{"kind":"thinking"}})"},
      {"null routine and activity", R"({"job_id":"j","chat_id":"c","bot_id":"b","routine_id":null,"activity":null})",
       R"({"job_id":"j","chat_id":"c","bot_id":"b"})"},
      {"thinking ignores other members", R"({"job_id":"j","chat_id":"c","bot_id":"b","activity":{"kind":"thinking","attempt":2}})",
       R"({"job_id":"j","chat_id":"c","bot_id":"b","activity":{"kind":"thinking"}})"},
      {"retry",
       R"({"job_id":"j","chat_id":"c","bot_id":"b","activity":{"kind":"retry","attempt":2,"max_attempts":5,"delay_ms":4000,)"
       R"("error":"overloaded"}})",
       R"({"job_id":"j","chat_id":"c","bot_id":"b","activity":{"kind":"retry","attempt":2,"max_attempts":5,"delay_ms":4000,)"
       R"("error":"overloaded"}})"},
      {"retry in another order, kind last",
       R"({"job_id":"j","chat_id":"c","bot_id":"b","activity":{"error":"overloaded","delay_ms":4000,"why":[],)"
       R"("max_attempts":5,"attempt":2,"kind":"retry"}})",
       R"({"job_id":"j","chat_id":"c","bot_id":"b","activity":{"kind":"retry","attempt":2,"max_attempts":5,"delay_ms":4000,)"
       R"("error":"overloaded"}})"},
      {"the widest numbers",
       R"({"job_id":"j","chat_id":"c","bot_id":"b","activity":{"kind":"retry","attempt":4294967295,"max_attempts":0,)"
       R"("delay_ms":18446744073709551615,"error":""}})",
       R"({"job_id":"j","chat_id":"c","bot_id":"b","activity":{"kind":"retry","attempt":4294967295,"max_attempts":0,)"
       R"("delay_ms":18446744073709551615,"error":""}})"},
      {"array of three strings", R"(["j","c","b"])", R"({"job_id":"j","chat_id":"c","bot_id":"b"})"},
      {"array of five", R"(["j","c","b",null,["retry",2,5,4000,"e"]])",
       R"({"job_id":"j","chat_id":"c","bot_id":"b","activity":{"kind":"retry","attempt":2,"max_attempts":5,)"
       R"("delay_ms":4000,"error":"e"}})"},
      {"thinking as an array", R"(["j","c","b","rt",["thinking"]])",
       R"({"job_id":"j","chat_id":"c","bot_id":"b","routine_id":"rt","activity":{"kind":"thinking"}})"},

      {"Retry", R"({"job_id":"j","chat_id":"c","bot_id":"b","activity":{"kind":"Retry"}})", "",
       "unknown variant `Retry`, expected `thinking` or `retry`"},
      {"no kind", R"({"job_id":"j","chat_id":"c","bot_id":"b","activity":{"attempt":2}})", "", "missing field `kind`"},
      {"kind twice", R"({"job_id":"j","chat_id":"c","bot_id":"b","activity":{"kind":"thinking","kind":"thinking"}})",
       "", "duplicate field `kind`"},
      {"numeric kind", R"({"job_id":"j","chat_id":"c","bot_id":"b","activity":{"kind":0}})", "", "",
       "expected variant identifier"},
      {"empty activity array", R"({"job_id":"j","chat_id":"c","bot_id":"b","activity":[]})", "", "", "`kind`"},
      {"retry without delay_ms",
       R"({"job_id":"j","chat_id":"c","bot_id":"b","activity":{"kind":"retry","attempt":2,"max_attempts":5,"error":"e"}})",
       "", "", "`delay_ms`"},
      {"attempt -1",
       R"({"job_id":"j","chat_id":"c","bot_id":"b","activity":{"kind":"retry","attempt":-1,"max_attempts":5,)"
       R"("delay_ms":0,"error":"e"}})",
       "", "invalid value: integer `-1`, expected u32"},
      {"attempt 4294967296",
       R"({"job_id":"j","chat_id":"c","bot_id":"b","activity":{"kind":"retry","attempt":4294967296,"max_attempts":5,)"
       R"("delay_ms":0,"error":"e"}})",
       "", "", "integer `4294967296`"},
      {"attempt 1.0",
       R"({"job_id":"j","chat_id":"c","bot_id":"b","activity":{"kind":"retry","attempt":1.0,"max_attempts":5,)"
       R"("delay_ms":0,"error":"e"}})",
       "", "invalid type: floating point `1.0`, expected u32"},
      {"delay_ms past u64",
       R"({"job_id":"j","chat_id":"c","bot_id":"b","activity":{"kind":"retry","attempt":1,"max_attempts":5,)"
       R"("delay_ms":18446744073709551616,"error":"e"}})",
       "", "", "expected u64"},
      {"retry of two", R"(["j","c","b",null,["retry",2]])", "",
       "invalid length 1, expected struct variant JobActivity::Retry with 4 elements"},
      {"thinking with more", R"(["j","c","b",null,["thinking",2]])", "", "", "invalid length 1,"},
      {"a text activity", R"({"job_id":"j","chat_id":"c","bot_id":"b","activity":"thinking"})", "",
       "invalid type: string \"thinking\", expected internally tagged enum JobActivity"},
      {"no chat_id and bot_id", R"({"job_id":"j"})", "", "missing field `chat_id`"},
      {"null job_id", R"({"job_id":null,"chat_id":"c","bot_id":"b"})", "", "", "null"},
      {"array of two strings", R"(["j","c"])", "", "invalid length 2, expected struct LiveTurn with 5 elements"},
      {"array of six", R"(["j","c","b",null,null,1])", "", "", "trailing characters"},
      {"a number", "1", "", "invalid type: integer `1`, expected struct LiveTurn"},
  };
  testing::expect_text_reads<LiveTurn>(&read_live_turn_json, &live_turn_json, cases);
}

TEST(JobActivityRecord, TextForms) {
  std::string out;
  write_job_activity_json(out, ThinkingActivity{});
  EXPECT_EQ(out, R"({"kind":"thinking"})");
  out.clear();
  write_job_activity_json(out, RetryActivity{2, 5, 4000, "Rate limited"});
  EXPECT_EQ(out, R"({"kind":"retry","attempt":2,"max_attempts":5,"delay_ms":4000,"error":"Rate limited"})");

  EXPECT_EQ(job_activity_json(ThinkingActivity{}), R"({"kind":"thinking"})");
  EXPECT_EQ(read_job_activity_json("null").value(), std::nullopt);
  EXPECT_EQ(read_job_activity_json(out).value(), JobActivity(RetryActivity{2, 5, 4000, "Rate limited"}));
  EXPECT_EQ(read_job_activity_json(R"(["thinking"])").value(), JobActivity(ThinkingActivity{}));
  auto bad = read_job_activity_json(R"({"kind":"waiting"})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(testing::fault_without_position(bad.error()), "unknown variant `waiting`, expected `thinking` or `retry`");
}

TEST(JobActivityRecord, TagNames) {
  EXPECT_EQ(chat::match_variant_tag<JobActivity>("thinking").value(), 0u);
  EXPECT_EQ(chat::match_variant_tag<JobActivity>("retry").value(), 1u);
  auto unknown = chat::match_variant_tag<JobActivity>("Thinking");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "unknown variant `Thinking`, expected `thinking` or `retry`");
  EXPECT_EQ(chat::variant_tag(JobActivity(RetryActivity{})), "retry");
}

TEST(LiveTurnRecord, ListsKeepTheirOrder) {
  const std::vector<LiveTurn> turns = {{"job-b", "c", "b"}, {"job-a", "c", "b", "rt-1", ThinkingActivity{}}};
  EXPECT_EQ(live_turns_json({}), "[]");
  const std::string text = live_turns_json(turns);
  EXPECT_EQ(text, R"([{"job_id":"job-b","chat_id":"c","bot_id":"b"},)"
                  R"({"job_id":"job-a","chat_id":"c","bot_id":"b","routine_id":"rt-1","activity":{"kind":"thinking"}}])");
  EXPECT_EQ(read_live_turns_json(text).value(), turns);
  EXPECT_TRUE(read_live_turns_json("[]").value().empty());
  auto bad = read_live_turns_json(R"([["j","c","b"],["j","c"],7])");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(testing::fault_without_position(bad.error()), "invalid length 2, expected struct LiveTurn with 5 elements");
  EXPECT_FALSE(read_live_turns_json("null").ok());
}

TEST(MachineBlobRecord, Reading) {
  const TextCase cases[] = {
      {"no turns", "{\"device\":" DEVICE "}", "{\"device\":" DEVICE "}"},
      {"an empty turn list", "{\"turns\":[],\"device\":" DEVICE "}", "{\"device\":" DEVICE "}"},
      {"turns in job order",
       "{\"device\":" DEVICE R"(,"turns":[{"job_id":"a","chat_id":"c","bot_id":"b"},{"job_id":"b","chat_id":"c","bot_id":"b"}]})",
       "{\"device\":" DEVICE R"(,"turns":[{"job_id":"a","chat_id":"c","bot_id":"b"},{"job_id":"b","chat_id":"c","bot_id":"b"}]})"},
      {"turns sorted when written",
       "{\"device\":" DEVICE R"(,"turns":[["b","c2","x"],["a","c1","x"],["Bz","c3","x"],["a","c0","x"]]})",
       "{\"device\":" DEVICE R"(,"turns":[{"job_id":"Bz","chat_id":"c3","bot_id":"x"},)"
       R"({"job_id":"a","chat_id":"c1","bot_id":"x"},{"job_id":"a","chat_id":"c0","bot_id":"x"},)"
       R"({"job_id":"b","chat_id":"c2","bot_id":"x"}]})"},
      {"array of one", "[" DEVICE "]", "{\"device\":" DEVICE "}"},
      {"array of two", "[" DEVICE R"(,[["j","c","b"]]])",
       "{\"device\":" DEVICE R"(,"turns":[{"job_id":"j","chat_id":"c","bot_id":"b"}]})"},

      {"no device", R"({"turns":[]})", "", "missing field `device`"},
      {"null turns", "{\"device\":" DEVICE ",\"turns\":null}", "", "", "null"},
      {"a device without os", R"({"device":{"id":"d","name":"n","model":"m","os_version":"v","box_pubkey":"k"}})", "",
       "", "`os`"},
      {"a turn that does not read", "{\"device\":" DEVICE R"(,"turns":[["j","c","b"],{"job_id":"j"}]})", "", "",
       "`chat_id`"},
      {"turns twice", "{\"device\":" DEVICE ",\"turns\":[],\"turns\":[]}", "", "duplicate field `turns`"},
      {"empty array", "[]", "", "invalid length 0, expected struct MachineBlob with 2 elements"},
      {"array of three", "[" DEVICE ",[],0]", "", "trailing characters"},
      {"a text", R"("dev-1")", "", "invalid type: string \"dev-1\", expected struct MachineBlob"},
  };
  testing::expect_text_reads<MachineBlob>(&read_machine_blob_json, &machine_blob_json, cases);
}

TEST(MachineBlobRecord, WritingSortsACopy) {
  MachineBlob blob;
  blob.device = read_device_json(DEVICE).value();
  EXPECT_EQ(machine_blob_json(blob), "{\"device\":" DEVICE "}");
  EXPECT_TRUE(read_machine_blob_json(machine_blob_json(blob)).value().turns.empty());

  blob.turns = {{"job-b", "c", "b"}, {"job-a", "c", "b", std::nullopt, RetryActivity{1, 3, 250, "e"}}, {"B", "c", "b"}};
  const std::vector<LiveTurn> given = blob.turns;
  std::string out;
  write_machine_blob_json(out, blob);
  EXPECT_EQ(out, "{\"device\":" DEVICE R"(,"turns":[{"job_id":"B","chat_id":"c","bot_id":"b"},)"
                 R"({"job_id":"job-a","chat_id":"c","bot_id":"b","activity":{"kind":"retry","attempt":1,)"
                 R"("max_attempts":3,"delay_ms":250,"error":"e"}},{"job_id":"job-b","chat_id":"c","bot_id":"b"}]})");
  EXPECT_EQ(blob.turns, given);
  // Whatever order the caller keeps, the text is the same.
  std::swap(blob.turns[0], blob.turns[2]);
  EXPECT_EQ(machine_blob_json(blob), out);
}

#undef DEVICE

}  // namespace
}  // namespace zelto::roster
