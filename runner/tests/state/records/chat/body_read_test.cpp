// Reading the body envelope and the text body.
#include <gtest/gtest.h>

#include "runner/src/state/records/chat/body.hpp"
#include "runner/tests/support/chat_printers.hpp"
#include "runner/tests/support/message_readers.hpp"
#include "runner/tests/support/record_modes.hpp"

namespace zelto::chat {
namespace {

using namespace zelto::testing;

using testing::body_readers;

// Checks how the `kind` tag selects which body is read, how the members of a text body are taken,
// and which name each body type reports. The tables run through the shared body readers, and
// accepted input is compared after it is written out again with the tag first. Rows that hold only
// for some ways of reading name their modes. This list of kinds is searched for inside a fault
// message, so the wording ahead of it does not matter to that check.
constexpr std::string_view unknown_kind_list = "expected one of `text`, `tool`, `handoff`, `notice`, `permission`";

TEST(BodyRead, Envelope) {
  // The tag may stand anywhere in an object, but in an array it is the first element. Buffered
  // content also accepts a zero-based position: 0 is text, 4 is permission, and 5 is past the end
  // of the five kinds. Text and parsed values insist on a string, so the same `0` is a type fault
  // there. Names are matched with their letter case, which is why `Text` is unknown.
  const ReadCase cases[] = {
      {"kind last", R"({"text":"hi","kind":"text"})", R"({"kind":"text","text":"hi"})"},
      {"kind twice", R"({"kind":"text","text":"hi","kind":"text"})", "", "duplicate field `kind`", text_and_content},
      {"no kind", R"({"text":"hi"})", "", "missing field `kind`"},
      {"empty array", "[]", "", "missing field `kind`"},
      {"Text", R"({"kind":"Text","text":"hi"})", "", "unknown variant `Text`, expected one of `text`, `tool`, `handoff`, `notice`, `permission`"},
      {"image", R"({"kind":"image"})", "", "unknown variant `image`, expected one of `text`, `tool`, `handoff`, `notice`, `permission`"},
      {"kind null", R"({"kind":null,"text":"hi"})", "", "invalid type: null, expected variant identifier"},
      {"string", R"("hi")", "", R"(invalid type: string "hi", expected internally tagged enum Body)"},
      {"number", "0", "", "invalid type: integer `0`, expected internally tagged enum Body"},
      {"true", "true", "", "invalid type: boolean `true`, expected internally tagged enum Body"},
      {"false", "false", "", "invalid type: boolean `false`, expected internally tagged enum Body"},
      {"null", "null", "", "invalid type: null, expected internally tagged enum Body"},
      {"kind 0 in content", R"({"kind":0,"text":"hi"})", R"({"kind":"text","text":"hi"})", "", content_only},
      {"kind 4 in content", R"([4,"p","P","t","s",null,"pending"])",
       R"({"kind":"permission","plugin_id":"p","plugin_name":"P","tool":"t","summary":"s","arguments":null,"decision":"pending"})",
       "", content_only},
      {"kind 5 in content", R"({"kind":5})", "", "invalid value: integer `5`, expected variant index 0 <= i < 5", content_only},
      {"kind 0 from text or a value", R"({"kind":0,"text":"hi"})", "",
       "invalid type: integer `0`, expected variant identifier", text_and_value},
  };
  expect_reads<Body>(body_readers, &write_body_json, cases);
  // The unknown-kind fault lists the kinds in declaration order.
  EXPECT_NE(read_body_json(R"({"kind":"x"})").error().message().find(unknown_kind_list), std::string::npos);
}

TEST(BodyRead, TextBodies) {
  // The two lists may be missing, which reads as empty, but a null list is a fault; this differs
  // from optional members, where null means absent. Lengths in the array faults leave out the tag:
  // `["text"]` has length 0, and `["text","hi",[],[],"x"]` has length 4 against a limit of 3.
  // Attachments may use their own array form inside the list, and a fault in one of them is
  // reported with its own wording.
  const ReadCase cases[] = {
      {"empty lists are left out", R"({"kind":"text","text":"hi","attachments":[],"mentions":[]})",
       R"({"kind":"text","text":"hi"})"},
      {"empty text is kept", R"({"kind":"text","text":""})", R"({"kind":"text","text":""})"},
      {"members in writer order", R"({"mentions":["b"],"kind":"text","attachments":[["a","n","m",1]],"text":"x"})",
       R"({"kind":"text","text":"x","attachments":[{"id":"a","name":"n","mime":"m","size":1}],"mentions":["b"]})"},
      {"extra members are dropped", R"({"kind":"text","text":"t","routine_id":"r","name":{"a":[1,2]}})",
       R"({"kind":"text","text":"t"})"},
      {"no text", R"({"kind":"text"})", "", "missing field `text`"},
      {"null text", R"({"kind":"text","text":null})", "", "invalid type: null, expected a string"},
      {"null attachments", R"({"kind":"text","text":"t","attachments":null})", "",
       "invalid type: null, expected a sequence"},
      {"null mentions", R"({"kind":"text","text":"t","mentions":null})", "", "invalid type: null, expected a sequence"},
      {"mentions as text", R"({"kind":"text","text":"t","mentions":"b"})", "",
       R"(invalid type: string "b", expected a sequence)"},
      {"a mention that is not text", R"({"kind":"text","text":"t","mentions":["a",1]})", "",
       "invalid type: integer `1`, expected a string"},
      {"a bad attachment", R"({"kind":"text","text":"t","attachments":[{"id":"a","name":"n","mime":"m"}]})", "",
       "missing field `size`"},
      {"text twice", R"({"kind":"text","text":"a","text":"b"})", "", "duplicate field `text`", text_and_content},
      {"mentions twice", R"({"kind":"text","text":"a","mentions":[],"mentions":["b"]})", "",
       "duplicate field `mentions`", text_and_content},
      {"array with text", R"(["text","hi"])", R"({"kind":"text","text":"hi"})"},
      {"array with all three", R"(["text","hi",[],["b"]])", R"({"kind":"text","text":"hi","mentions":["b"]})"},
      {"array with the tag alone", R"(["text"])", "", "invalid length 0, expected struct variant Body::Text with 3 elements"},
      {"array with four after the tag", R"(["text","hi",[],[],"x"])", "",
       "invalid length 4, expected 3 elements in sequence"},
  };
  // Rewriting shows that empty lists are dropped while an empty text stays, since text is required
  // when the body is read back. A second `mentions` is refused even though the first is empty, so
  // emptiness cannot stand in for not having seen the member.
  expect_reads<Body>(body_readers, &write_body_json, cases);
}

// The name depends only on which body type is held, so default-built bodies with no content are
// enough.
TEST(BodyRead, KindNames) {
  EXPECT_EQ(body_kind(TextBody{}), "text");
  EXPECT_EQ(body_kind(ToolBody{}), "tool");
  EXPECT_EQ(body_kind(HandoffBody{}), "handoff");
  EXPECT_EQ(body_kind(NoticeBody{}), "notice");
  EXPECT_EQ(body_kind(PermissionBody{}), "permission");
}

}  // namespace
}  // namespace zelto::chat
