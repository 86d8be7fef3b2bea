// Reading permission, handoff and notice bodies.
#include <gtest/gtest.h>

#include "runner/src/state/records/chat/body.hpp"
#include "runner/tests/support/chat_printers.hpp"
#include "runner/tests/support/message_readers.hpp"
#include "runner/tests/support/record_modes.hpp"

namespace zelto::chat {
namespace {

using namespace zelto::testing;

using testing::body_readers;

// Checks the permission, handoff and notice bodies in both object and array form. Rows go through
// the shared body readers and are compared with the text the writer gives back, or with a fault
// message. This constant is the shortest form of a pending permission card, and several inputs
// must all reduce to it. It shows that `arguments` is written even when null, while the optional
// texts after `decision` are left out when absent.
constexpr std::string_view pending_card =
    R"({"kind":"permission","plugin_id":"p","plugin_name":"P","tool":"t","summary":"s","arguments":null,"decision":"pending"})";

// Decision is a required string, but its wording is not checked, so `maybe later` passes through
// unchanged. Callers that compare it with known words must be ready for others. `arguments` may
// hold JSON of various shapes, and the rows expect a string, a number, an array and an empty
// object to come back as they were.
TEST(CardBodyRead, Permission) {
  // After the tag an array holds plugin_id, plugin_name, tool, summary, arguments, decision,
  // reason, rule, command, link and code. The first six are needed to reach `decision`, and the
  // last five may be missing or null. The length in a too-short fault is the index of the first
  // required element that is missing, not the number given. With `["permission","p","P","t","s"]`
  // four elements follow the tag, the missing `arguments` at index 4 becomes null, and `decision`
  // at index 5 is then reported as length 5.
  const ReadCase cases[] = {
      {"requestId is unknown", R"({"kind":"permission","plugin_id":"p","plugin_name":"P","tool":"t","summary":"s","decision":"pending","requestId":"r-1"})",
       pending_card},
      {"code keeps its own value",
       R"({"kind":"permission","requestId":"r-1","plugin_id":"p","plugin_name":"P","tool":"t","summary":"s","decision":"pending","code":"C"})",
       R"({"kind":"permission","plugin_id":"p","plugin_name":"P","tool":"t","summary":"s","arguments":null,"decision":"pending","code":"C"})"},
      {"null reason is absent",
       R"({"kind":"permission","plugin_id":"p","plugin_name":"P","tool":"t","summary":"s","decision":"pending","reason":null})",
       pending_card},
      {"every member, in writer order",
       R"({"code":"c","link":"l","command":"cm","rule":"ru","reason":"re","decision":"always","arguments":{"command":"ls"},"summary":"s","tool":"bash","plugin_name":"P","plugin_id":"computer","kind":"permission"})",
       R"({"kind":"permission","plugin_id":"computer","plugin_name":"P","tool":"bash","summary":"s","arguments":{"command":"ls"},"decision":"always","reason":"re","rule":"ru","command":"cm","link":"l","code":"c"})"},
      {"any decision word is kept",
       R"({"kind":"permission","plugin_id":"p","plugin_name":"P","tool":"t","summary":"s","decision":"maybe later"})",
       R"({"kind":"permission","plugin_id":"p","plugin_name":"P","tool":"t","summary":"s","arguments":null,"decision":"maybe later"})"},
      {"arguments as text",
       R"({"kind":"permission","plugin_id":"p","plugin_name":"P","tool":"t","summary":"s","arguments":"x","decision":"d"})",
       R"({"kind":"permission","plugin_id":"p","plugin_name":"P","tool":"t","summary":"s","arguments":"x","decision":"d"})"},
      {"arguments as number",
       R"({"kind":"permission","plugin_id":"p","plugin_name":"P","tool":"t","summary":"s","arguments":-2.5,"decision":"d"})",
       R"({"kind":"permission","plugin_id":"p","plugin_name":"P","tool":"t","summary":"s","arguments":-2.5,"decision":"d"})"},
      {"arguments as array",
       R"({"kind":"permission","plugin_id":"p","plugin_name":"P","tool":"t","summary":"s","arguments":[1,"a",null],"decision":"d"})",
       R"({"kind":"permission","plugin_id":"p","plugin_name":"P","tool":"t","summary":"s","arguments":[1,"a",null],"decision":"d"})"},
      {"arguments as empty object",
       R"({"kind":"permission","plugin_id":"p","plugin_name":"P","tool":"t","summary":"s","arguments":{},"decision":"d"})",
       R"({"kind":"permission","plugin_id":"p","plugin_name":"P","tool":"t","summary":"s","arguments":{},"decision":"d"})"},
      {"null decision", R"({"kind":"permission","plugin_id":"p","plugin_name":"P","tool":"t","summary":"s","decision":null})",
       "", "invalid type: null, expected a string"},
      {"no decision", R"({"kind":"permission","plugin_id":"p","plugin_name":"P","tool":"t","summary":"s"})", "",
       "missing field `decision`"},
      {"tool twice, equal values",
       R"({"kind":"permission","plugin_id":"p","plugin_name":"P","tool":"t","tool":"t","summary":"s","decision":"d"})",
       "", "duplicate field `tool`", text_and_content},
      {"Plugin_id is unknown",
       R"({"kind":"permission","Plugin_id":"p","plugin_name":"P","tool":"t","summary":"s","decision":"d"})", "",
       "missing field `plugin_id`"},
      {"reason as number",
       R"({"kind":"permission","plugin_id":"p","plugin_name":"P","tool":"t","summary":"s","decision":"d","reason":1})",
       "", "invalid type: integer `1`, expected a string"},
      {"array of six after the tag", R"(["permission","p","P","t","s",null,"pending"])", pending_card},
      {"array of eleven after the tag", R"(["permission","p","P","t","s",[1],"d","re","ru","cm","l","c"])",
       R"({"kind":"permission","plugin_id":"p","plugin_name":"P","tool":"t","summary":"s","arguments":[1],"decision":"d","reason":"re","rule":"ru","command":"cm","link":"l","code":"c"})"},
      {"array with null optional texts", R"(["permission","p","P","t","s",null,"pending",null,null,null,null,null])",
       pending_card},
      {"array of five after the tag", R"(["permission","p","P","t","s",null])", "",
       "invalid length 5, expected struct variant Body::Permission with 11 elements"},
      {"array of four after the tag", R"(["permission","p","P","t","s"])", "",
       "invalid length 5, expected struct variant Body::Permission with 11 elements"},
      {"array of twelve after the tag", R"(["permission","p","P","t","s",null,"d",null,null,null,null,null,null])", "",
       "invalid length 12, expected 11 elements in sequence"},
  };
  // Unknown names are skipped, so a misspelt required member shows up as a missing one:
  // `Plugin_id` leads to a fault about `plugin_id`. In the same way `requestId` is dropped and
  // does not fill `code`. A repeated member is refused even when both values are equal, in the two
  // modes that row names.
  expect_reads<Body>(body_readers, &write_body_json, cases);
}

// A handoff needs all three of its texts, though each may be empty; there is no optional part. A
// notice needs only its text, and a null or missing `routine_id` both mean that it has none.
TEST(CardBodyRead, HandoffAndNotice) {
  // Array lengths follow from that and do not count the tag. A handoff takes exactly three
  // elements, so `["handoff","a","b"]` is reported as length 2 and one more than three as length
  // 4. A notice takes one or two, so the tag alone is length 0 and three elements are too many. In
  // arrays a null in second place has the same effect as leaving it off.
  const ReadCase cases[] = {
      {"handoff, message dropped", R"({"kind":"handoff","message":"m","reason":"r","to":"b","from":"a"})",
       R"({"kind":"handoff","from":"a","to":"b","reason":"r"})"},
      {"handoff texts may be empty", R"({"kind":"handoff","from":"","to":"","reason":""})",
       R"({"kind":"handoff","from":"","to":"","reason":""})"},
      {"handoff without reason", R"({"kind":"handoff","from":"a","to":"b"})", "", "missing field `reason`"},
      {"handoff with null to", R"({"kind":"handoff","from":"a","to":null,"reason":"r"})", "",
       "invalid type: null, expected a string"},
      {"handoff from twice", R"({"kind":"handoff","from":"a","from":"a","to":"b","reason":"r"})", "",
       "duplicate field `from`", text_and_content},
      {"handoff array", R"(["handoff","a","b","r"])", R"({"kind":"handoff","from":"a","to":"b","reason":"r"})"},
      {"handoff array of two", R"(["handoff","a","b"])", "",
       "invalid length 2, expected struct variant Body::Handoff with 3 elements"},
      {"handoff array of four", R"(["handoff","a","b","r","x"])", "", "invalid length 4, expected 3 elements in sequence"},
      {"notice", R"({"kind":"notice","text":"t"})", R"({"kind":"notice","text":"t"})"},
      {"notice with null routine", R"({"kind":"notice","routine_id":null,"text":"t"})", R"({"kind":"notice","text":"t"})"},
      {"notice with routine", R"({"routine_id":"r","text":"","kind":"notice"})",
       R"({"kind":"notice","text":"","routine_id":"r"})"},
      {"notice without text", R"({"kind":"notice","routine_id":"r"})", "", "missing field `text`"},
      {"notice text as number", R"({"kind":"notice","text":7})", "", "invalid type: integer `7`, expected a string"},
      {"notice routine twice", R"({"kind":"notice","text":"t","routine_id":null,"routine_id":"r"})", "",
       "duplicate field `routine_id`", text_and_content},
      {"notice array of one", R"(["notice","t"])", R"({"kind":"notice","text":"t"})"},
      {"notice array, null routine", R"(["notice","t",null])", R"({"kind":"notice","text":"t"})"},
      {"notice array of two", R"(["notice","t","r"])", R"({"kind":"notice","text":"t","routine_id":"r"})"},
      {"notice array, tag alone", R"(["notice"])", "", "invalid length 0, expected struct variant Body::Notice with 2 elements"},
      {"notice array of three", R"(["notice","t","r","x"])", "", "invalid length 3, expected 2 elements in sequence"},
  };
  // The rewritten text also proves what is not kept: a handoff's `message` is accepted on input
  // but does not come back. The notice row with `routine_id` twice has null first and is still a
  // duplicate, so the reader has to track which members it has seen apart from their values.
  expect_reads<Body>(body_readers, &write_body_json, cases);
}

}  // namespace
}  // namespace zelto::chat
