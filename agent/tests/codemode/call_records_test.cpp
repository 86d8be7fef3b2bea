/*
 * Checks the list of calls a script has made, and the texts built from it. A call is recorded as
 * running and named by its index from then on; later changes go through that index until the call
 * reaches a final status. The JSON form is maintained beside the records, so the tests compare it
 * with one built afresh after each kind of change. Long texts are cut to fixed sizes with the
 * three dots counted in.
 */
#include "agent/src/codemode/call_records.hpp"

#include <gtest/gtest.h>

#include "base/src/json/write.hpp"
#include "base/tests/support/json_text.hpp"

namespace zelto::codemode {
namespace {

using testing::json_value;

TEST(CallList, RecordsUpdatesAndJson) {
  CallList calls;
  // The wrapper {"a":""} takes 8 characters, 6 of them before the text, so 292 letters make 300.
  // The cut keeps 197 characters, which are those 6 and 191 letters, and three dots bring it to
  // 200.
  std::string long_text(300 - 8, 'x');  // {"a":"…"} of 300 characters
  auto first = calls.record_call("c/1", "read", json_value("{\"a\":\"" + long_text + "\"}"));
  ASSERT_EQ(first, 0u);
  EXPECT_EQ(calls.records()[0].args, "{\"a\":\"" + long_text.substr(0, 197 - 6) + "...");
  EXPECT_EQ(calls.records()[0].args.size(), 200u);
  auto second = calls.record_call("c/2", "bash", json_value(R"({"description":"  list files ","command":"ls"})"));
  calls.record_call("c/3", "x", json_value(R"({"description":"   "})"));
  calls.record_call("c/4", "y", json_value(R"({"description":5})"));
  EXPECT_EQ(calls.records()[1].description, "list files");
  EXPECT_FALSE(calls.records()[2].description.has_value());
  EXPECT_FALSE(calls.records()[3].description.has_value());

  calls.finish(*second, CallStatus::error, 12, std::string(600, 'e'));
  calls.finish(*second, CallStatus::ok, 99, std::nullopt);  // a status only moves forward
  EXPECT_EQ(calls.records()[1].status, CallStatus::error);
  EXPECT_EQ(calls.records()[1].duration_ms, 12u);
  EXPECT_EQ(calls.records()[1].error, std::string(497, 'e') + "...");
  // Index 2 is still running, so it can be cancelled; the returned text is the reason for the call
  // that never began.
  EXPECT_EQ(cancel_unstarted_call(calls, 2), "The script ended before this call started");
  EXPECT_EQ(calls.records()[2].status, CallStatus::cancelled);
  calls.cancel_running();
  EXPECT_EQ(calls.records()[0].status, CallStatus::cancelled);

  // The recorded args have their keys in sorted order, unlike the input, and keep the blanks that
  // the separate description field has lost.
  EXPECT_EQ(json::write_compact(call_record_json(calls.records()[1])),
            R"({"args":"{\"command\":\"ls\",\"description\":\"  list files \"}","description":"list files",)"
            R"("duration_ms":12,"error":")" + std::string(497, 'e') + R"(...","id":"c/2","name":"bash","status":"error"})");
}

TEST(CallList, FullListOnlyCounts) {
  CallList calls;
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(calls.record_call("c/" + std::to_string(i), "t", json::Object{}));
  // The list holds 256 records. One more call gets no index and raises the count, which is left
  // out of the JSON while it is zero.
  EXPECT_FALSE(calls.record_call("c/257", "t", json::Object{}).has_value());
  json::Value json = calls.calls_json();
  EXPECT_EQ(json.find("calls")->as_array().size(), 256u);
  EXPECT_EQ(json.find("calls_not_listed")->as_u64(), 1u);
  EXPECT_EQ(json::write_compact(CallList().calls_json()), R"({"calls":[]})");
}

// The JSON is kept up to date one record at a time: after every change it
// equals the JSON made afresh from the records, and an update taken earlier
// (a sink may keep it) never changes.
TEST(CallList, JsonFollowsEveryChangeAndKeptUpdatesStayAsTheyWere) {
  CallList calls;
  auto fresh = [&calls] {
    json::Array records;
    for (const CallRecord& record : calls.records()) records.push_back(call_record_json(record));
    json::Object object{{"calls", std::move(records)}};
    if (calls.not_listed() > 0) object.set("calls_not_listed", calls.not_listed());
    return json::write_compact(object);
  };
  std::vector<std::pair<agent::SharedJson, std::string>> kept;
  auto check = [&] {
    ASSERT_EQ(json::write_compact(calls.calls_json()), fresh());
    // Holds on to the shared JSON together with its text at this moment. If a later change wrote
    // into the same JSON instead of a new one, the loop at the end would find a difference.
    kept.emplace_back(calls.calls_json(), fresh());
  };
  for (int i = 0; i < 256; ++i) {
    calls.record_call("c/" + std::to_string(i), "t", json::Object{{"i", i}});
    if (i % 64 == 0) check();
  }
  calls.set_name(3, "tool");
  check();
  calls.finish(3, CallStatus::ok, 4, std::nullopt);
  check();
  calls.finish(5, CallStatus::error, 1, "bad");
  check();
  EXPECT_FALSE(calls.record_call("c/256", "t", json::Object{}).has_value());
  check();
  EXPECT_FALSE(calls.record_call("c/257", "t", json::Object{}).has_value());
  check();
  calls.cancel_running();
  check();
  for (const auto& [update, text] : kept) EXPECT_EQ(json::write_compact(update), text);
}

TEST(CallRecords, Texts) {
  EXPECT_EQ(describe_script_tool_calls({}), "No tool calls were made.");
  std::vector<CallRecord> records = {{.id = "1", .name = "read", .status = CallStatus::ok},
                                     {.id = "2", .name = "bash", .status = CallStatus::blocked}};
  EXPECT_EQ(describe_script_tool_calls(records),
            "Tool calls made before the script ended (they are not undone): read (ok), bash (not allowed)");
  EXPECT_EQ(json_text_or_raw("\"hi\""), "hi");
  for (std::string_view raw : {"42", "{\"a\":1}", "not json", "\"open"}) EXPECT_EQ(json_text_or_raw(raw), raw);
  EXPECT_EQ(cut_chars("abc", 3), "abc");
  // The dots count towards the limit, so a limit of 3 leaves no room for text. The next case
  // counts characters and not bytes: five two-byte letters at limit 4 become one letter and the
  // dots.
  EXPECT_EQ(cut_chars("abcd", 3), "...");
  EXPECT_EQ(cut_chars("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 4), "\xc3\xa9...");
}

}  // namespace
}  // namespace zelto::codemode
