// Reading messages, authors and states from text, buffered content and
// value trees.
#include <gtest/gtest.h>

#include <limits>

#include "runner/src/state/records/chat/message.hpp"
#include "runner/tests/support/chat_printers.hpp"
#include "runner/tests/support/message_readers.hpp"
#include "runner/tests/support/record_modes.hpp"

namespace zelto::chat {
namespace {

using namespace zelto::testing;

using testing::message_readers;
// The order is text, value tree, buffered content. The mode at the end of a case limits it to some
// of these three, and is used where they differ in what they take or in how they word a fault.
const RecordReaders<Author> author_readers{&read_author_json, &read_author_value, &read_author_content};
const RecordReaders<MessageState> state_readers{&read_message_state_json, &read_message_state_value,
                                                &read_message_state_content};

// The smallest complete message, laid out as the writer lays it out: promoted_at is left out and
// created_at has a fraction. Cases that must all come out alike share it as their expected text,
// and later tests start from it.
constexpr std::string_view minimal =
    R"({"id":"m","chat_id":"c","author":{"kind":"you"},"body":{"kind":"text","text":""},"state":{"kind":"complete"},"created_at":1.5})";

// A case gives its name, the input, the text expected when the message read is written again, the
// fault expected instead, and at times a mode. An empty expected text goes with a fault.
TEST(MessageRead, Messages) {
  // Members are checked as they arrive, so with id given first as null and then as text, the null
  // is reported before the repeat is seen. A null promoted_at is a legal value, so there the
  // repeat itself is the fault. Repeats are left out for value trees, where a name can occur just
  // once. Missing members are reported in the record's own order: without chat_id, body and state,
  // chat_id is named. In array form the last element may be left out, so six pass and five fail,
  // and with eight the three readers each word the fault in their own way.
  const ReadCase cases[] = {
      {"integer time is written as a float",
       R"({"id":"m","chat_id":"c","author":{"kind":"you"},"body":{"kind":"text","text":""},"state":{"kind":"complete"},"created_at":5})",
       R"({"id":"m","chat_id":"c","author":{"kind":"you"},"body":{"kind":"text","text":""},"state":{"kind":"complete"},"created_at":5.0})"},
      {"members in any order",
       R"({"created_at":1.5,"state":{"kind":"complete"},"body":{"text":"","kind":"text"},"author":{"kind":"you"},"chat_id":"c","id":"m"})",
       minimal},
      {"null promoted_at is absent", R"({"id":"m","chat_id":"c","author":{"kind":"you"},"body":{"kind":"text","text":""},"state":{"kind":"complete"},"created_at":1.5,"promoted_at":null})",
       minimal},
      {"integer promoted_at", R"({"id":"m","chat_id":"c","author":{"kind":"you"},"body":{"kind":"text","text":""},"state":{"kind":"complete"},"created_at":1.5,"promoted_at":7})",
       R"({"id":"m","chat_id":"c","author":{"kind":"you"},"body":{"kind":"text","text":""},"state":{"kind":"complete"},"created_at":1.5,"promoted_at":7.0})"},
      {"unknown members anywhere are dropped",
       R"({"x":{"deep":[1,{"y":null}]},"id":"m","chat_id":"c","author":{"kind":"bot","bot_id":"b","name":"B"},"body":{"kind":"text","text":"t","routine_id":"r","attachments":[{"id":"a","name":"n","mime":"m/x","size":1,"path":"/tmp/a","url":{"u":1}}]},"state":{"kind":"failed","error":"e","code":5},"created_at":1.5,"extra":[]})",
       R"({"id":"m","chat_id":"c","author":{"kind":"bot","bot_id":"b"},"body":{"kind":"text","text":"t","attachments":[{"id":"a","name":"n","mime":"m/x","size":1}]},"state":{"kind":"failed","error":"e"},"created_at":1.5})"},
      {"array of six", R"(["m","c",{"kind":"you"},{"kind":"text","text":""},{"kind":"complete"},1.5])", minimal},
      {"array of seven, null last", R"(["m","c",{"kind":"you"},{"kind":"text","text":""},{"kind":"complete"},1.5,null])",
       minimal},
      {"array of seven", R"(["m","c",["bot","b"],["text","hi"],["failed","x"],1.5,2.5])",
       R"({"id":"m","chat_id":"c","author":{"kind":"bot","bot_id":"b"},"body":{"kind":"text","text":"hi"},"state":{"kind":"failed","error":"x"},"created_at":1.5,"promoted_at":2.5})"},
      {"array of five", R"(["m","c",{"kind":"you"},{"kind":"text","text":""},{"kind":"complete"}])", "",
       "invalid length 5, expected struct Message with 7 elements"},
      {"array of eight", R"(["m","c",{"kind":"you"},{"kind":"text","text":""},{"kind":"complete"},1.5,2.5,3])", "",
       "trailing characters", text_only},
      {"array of eight", R"(["m","c",{"kind":"you"},{"kind":"text","text":""},{"kind":"complete"},1.5,2.5,3])", "",
       "invalid length 8, expected fewer elements in array", value_only},
      {"array of eight", R"(["m","c",{"kind":"you"},{"kind":"text","text":""},{"kind":"complete"},1.5,2.5,3])", "",
       "invalid length 8, expected 7 elements in sequence", content_only},
      {"id twice, first null", R"({"id":null,"id":"m","chat_id":"c","author":{"kind":"you"},"body":{"kind":"text","text":""},"state":{"kind":"complete"},"created_at":1.5})",
       "", "invalid type: null, expected a string", text_and_content},
      {"id twice", R"({"id":"m","id":"m","chat_id":"c","author":{"kind":"you"},"body":{"kind":"text","text":""},"state":{"kind":"complete"},"created_at":1.5})",
       "", "duplicate field `id`", text_and_content},
      {"promoted_at twice, first null", R"({"promoted_at":null,"id":"m","chat_id":"c","author":{"kind":"you"},"body":{"kind":"text","text":""},"state":{"kind":"complete"},"created_at":1.5,"promoted_at":2})",
       "", "duplicate field `promoted_at`", text_and_content},
      {"created_at twice", R"({"created_at":1,"id":"m","chat_id":"c","author":{"kind":"you"},"body":{"kind":"text","text":""},"state":{"kind":"complete"},"created_at":1.5})",
       "", "duplicate field `created_at`", text_and_content},
      {"first missing member is reported", R"({"id":"m","author":{"kind":"you"},"created_at":1})", "",
       "missing field `chat_id`"},
      {"missing state", R"({"id":"m","chat_id":"c","author":{"kind":"you"},"body":{"kind":"text","text":""},"created_at":1})",
       "", "missing field `state`"},
      {"created_at as text", R"({"id":"m","chat_id":"c","author":{"kind":"you"},"body":{"kind":"text","text":""},"state":{"kind":"complete"},"created_at":"1"})",
       "", R"(invalid type: string "1", expected f64)"},
      {"null created_at", R"({"id":"m","chat_id":"c","author":{"kind":"you"},"body":{"kind":"text","text":""},"state":{"kind":"complete"},"created_at":null})",
       "", "invalid type: null, expected f64"},
      {"promoted_at as text", R"({"id":"m","chat_id":"c","author":{"kind":"you"},"body":{"kind":"text","text":""},"state":{"kind":"complete"},"created_at":1,"promoted_at":"2"})",
       "", R"(invalid type: string "2", expected f64)"},
      {"id as number", R"({"id":1,"chat_id":"c","author":{"kind":"you"},"body":{"kind":"text","text":""},"state":{"kind":"complete"},"created_at":1})",
       "", "invalid type: integer `1`, expected a string"},
      {"a fault in the body fails the message", R"({"id":"m","chat_id":"c","author":{"kind":"you"},"body":{"kind":"text"},"state":{"kind":"complete"},"created_at":1})",
       "", "missing field `text`"},
      {"string", R"("m")", "", R"(invalid type: string "m", expected struct Message)"},
      {"number", "5", "", "invalid type: integer `5`, expected struct Message"},
      {"boolean", "true", "", "invalid type: boolean `true`, expected struct Message"},
      {"null", "null", "", "invalid type: null, expected struct Message"},
  };
  // Comparing the text written again, and not the members, also shows what reading normalises: a
  // time of 5 comes back as 5.0, unknown members are gone, and a null promoted_at is no longer
  // there.
  expect_reads<Message>(message_readers, &write_message_json, cases);
}

// An author is an object tagged by kind, or an array whose first element is the tag. The tag may
// stand anywhere in the object, so the reader cannot rely on seeing it before bot_id.
TEST(MessageRead, Authors) {
  // Lengths in the array faults count what follows the tag: ["you","x"] is reported as length 1
  // and ["bot"] as length 0. The object form is more lenient than the array form, since a stray
  // bot_id beside "you" is dropped while an extra element fails. An empty array has no tag at all
  // and so reports a missing kind. Names are matched by exact case, so "Bot" is unknown, but an
  // empty bot_id is accepted as it stands.
  const ReadCase cases[] = {
      {"you", R"({"kind":"you"})", R"({"kind":"you"})"},
      {"system", R"({"kind":"system"})", R"({"kind":"system"})"},
      {"bot, tag last", R"({"bot_id":"b","kind":"bot"})", R"({"kind":"bot","bot_id":"b"})"},
      {"bot with empty id", R"({"kind":"bot","bot_id":""})", R"({"kind":"bot","bot_id":""})"},
      {"you ignores a bot_id", R"({"kind":"you","bot_id":"x"})", R"({"kind":"you"})"},
      {"system ignores members", R"({"kind":"system","bot_id":null,"x":[1]})", R"({"kind":"system"})"},
      {"bot array", R"(["bot","b1"])", R"({"kind":"bot","bot_id":"b1"})"},
      {"you array", R"(["you"])", R"({"kind":"you"})"},
      {"you array with an element", R"(["you","x"])", "", "invalid length 1, expected 0 elements in sequence"},
      {"bot array without id", R"(["bot"])", "", "invalid length 0, expected struct variant Author::Bot with 1 element"},
      {"bot array with two", R"(["bot","a","b"])", "", "invalid length 2, expected 1 element in sequence"},
      {"bot without id", R"({"kind":"bot"})", "", "missing field `bot_id`"},
      {"bot with null id", R"({"kind":"bot","bot_id":null})", "", "invalid type: null, expected a string"},
      {"bot id twice", R"({"kind":"bot","bot_id":"a","bot_id":"a"})", "", "duplicate field `bot_id`", text_and_content},
      {"kind twice", R"({"kind":"you","kind":"you"})", "", "duplicate field `kind`", text_and_content},
      {"capitalised", R"({"kind":"Bot","bot_id":"b"})", "", "unknown variant `Bot`, expected one of `you`, `bot`, `system`"},
      {"user", R"({"kind":"user"})", "", "unknown variant `user`, expected one of `you`, `bot`, `system`"},
      {"no kind", R"({"bot_id":"b"})", "", "missing field `kind`"},
      {"empty array", "[]", "", "missing field `kind`"},
      {"kind not a string", R"({"kind":true})", "", "invalid type: boolean `true`, expected variant identifier"},
      {"string", R"("you")", "", R"(invalid type: string "you", expected internally tagged enum Author)"},
      {"null", "null", "", "invalid type: null, expected internally tagged enum Author"},
      {"number", "1", "", "invalid type: integer `1`, expected internally tagged enum Author"},
  };
  expect_reads<Author>(author_readers, &write_author_json, cases);
}

// States follow the same tagging rules as authors. Of the four kinds just failed carries a member,
// and its error is required, though it may be empty.
TEST(MessageRead, States) {
  // A complete state drops an error given beside it, so that text does not survive being read and
  // written again. The unknown names "done", "error" and "Complete" are refused instead of being
  // mapped to a near match, and the fault lists the four accepted names in order. An error given
  // twice, first as null, fails on the null, as id does in a message.
  const ReadCase cases[] = {
      {"thinking is read and written back", R"({"kind":"thinking"})", R"({"kind":"thinking"})"},
      {"streaming", R"({"kind":"streaming"})", R"({"kind":"streaming"})"},
      {"complete drops an error", R"({"kind":"complete","error":"x"})", R"({"kind":"complete"})"},
      {"failed, tag last", R"({"error":"boom","kind":"failed"})", R"({"kind":"failed","error":"boom"})"},
      {"failed with empty error", R"({"kind":"failed","error":""})", R"({"kind":"failed","error":""})"},
      {"failed drops other members", R"({"kind":"failed","error":"e","message":"m"})",
       R"({"kind":"failed","error":"e"})"},
      {"failed array", R"(["failed","x"])", R"({"kind":"failed","error":"x"})"},
      {"complete array with an element", R"(["complete",1])", "", "invalid length 1, expected 0 elements in sequence"},
      {"failed without error", R"({"kind":"failed"})", "", "missing field `error`"},
      {"failed array without error", R"(["failed"])", "",
       "invalid length 0, expected struct variant MessageState::Failed with 1 element"},
      {"failed with null error", R"({"kind":"failed","error":null})", "", "invalid type: null, expected a string"},
      {"failed with numeric error", R"({"kind":"failed","error":1})", "", "invalid type: integer `1`, expected a string"},
      {"error twice, first null", R"({"kind":"failed","error":null,"error":"x"})", "",
       "invalid type: null, expected a string", text_and_content},
      {"error twice", R"({"kind":"failed","error":"x","error":"x"})", "", "duplicate field `error`", text_and_content},
      {"Complete", R"({"kind":"Complete"})", "",
       "unknown variant `Complete`, expected one of `thinking`, `streaming`, `complete`, `failed`"},
      {"done", R"({"kind":"done"})", "", "unknown variant `done`, expected one of `thinking`, `streaming`, `complete`, `failed`"},
      {"error", R"({"kind":"error","error":"x"})", "",
       "unknown variant `error`, expected one of `thinking`, `streaming`, `complete`, `failed`"},
      {"boolean", "false", "", "invalid type: boolean `false`, expected internally tagged enum MessageState"},
  };
  expect_reads<MessageState>(state_readers, &write_message_state_json, cases);
}

// Only a reader that buffered an enclosing record (a message inside a chat
// operation) takes a tag given as the variant's position.
TEST(MessageRead, TagPositionsOnlyInBufferedContent) {
  // Positions follow the order in which the fault texts list the names: 0 is you, 1 is bot, 2 is
  // system, so 3 is the first one past the end. A negative number or a float such as 1.0 is not
  // taken as a position even from buffered content; it gets the fault of a tag with the wrong
  // type, not the one about the range.
  const ReadCase authors[] = {
      {"1 is a bot", R"({"kind":1,"bot_id":"b"})", R"({"kind":"bot","bot_id":"b"})", "", content_only},
      {"0 is you", R"([0])", R"({"kind":"you"})", "", content_only},
      {"3 is past the last", R"({"kind":3})", "", "invalid value: integer `3`, expected variant index 0 <= i < 3",
       content_only},
      {"not from text or a value", R"({"kind":1,"bot_id":"b"})", "",
       "invalid type: integer `1`, expected variant identifier", text_and_value},
      {"negative", R"({"kind":-1})", "", "invalid type: integer `-1`, expected variant identifier"},
      {"float", R"({"kind":1.0,"bot_id":"b"})", "", "invalid type: floating point `1.0`, expected variant identifier"},
  };
  expect_reads<Author>(author_readers, &write_author_json, authors);
  // Counted the same way over four names: thinking is 0, streaming 1, complete 2 and failed 3. In
  // [3,"x"] the position stands where the tag would, and the error follows it.
  const ReadCase states[] = {
      {"2 is complete", R"({"kind":2})", R"({"kind":"complete"})", "", content_only},
      {"3 is failed", R"([3,"x"])", R"({"kind":"failed","error":"x"})", "", content_only},
      {"4 is past the last", R"({"kind":4})", "", "invalid value: integer `4`, expected variant index 0 <= i < 4",
       content_only},
      {"not from text or a value", R"({"kind":2})", "", "invalid type: integer `2`, expected variant identifier",
       text_and_value},
  };
  expect_reads<MessageState>(state_readers, &write_message_state_json, states);
  // The rule reaches the records nested in a message: author 1, body 0 and state [2] all resolve
  // when the message itself was buffered. The same body tag of 0 in a stored message is refused,
  // so positions must not be written to storage. There are five kinds of body, which makes 5 the
  // first position past the end.
  const ReadCase messages[] = {
      {"positions in a buffered message",
       R"({"id":"m","chat_id":"c","author":{"kind":1,"bot_id":"b"},"body":{"kind":0,"text":"t"},"state":[2],"created_at":1})",
       R"({"id":"m","chat_id":"c","author":{"kind":"bot","bot_id":"b"},"body":{"kind":"text","text":"t"},"state":{"kind":"complete"},"created_at":1.0})",
       "", content_only},
      {"body position past the last",
       R"({"id":"m","chat_id":"c","author":{"kind":"you"},"body":{"kind":5,"text":"t"},"state":{"kind":"complete"},"created_at":1})",
       "", "invalid value: integer `5`, expected variant index 0 <= i < 5", content_only},
      {"positions in a stored message",
       R"({"id":"m","chat_id":"c","author":{"kind":"you"},"body":{"kind":0,"text":"t"},"state":{"kind":"complete"},"created_at":1})",
       "", "invalid type: integer `0`, expected variant identifier", text_and_value},
  };
  expect_reads<Message>(message_readers, &write_message_json, messages);
}

TEST(MessageRead, TextFaultsCarryTheirPosition) {
  // The second line starts with the ten characters of "chat_id": and so the 5 stands at column 11.
  // The wrong type is reported even though author, body, state and created_at are missing too,
  // because it is met while reading and missing members are looked for at the end.
  auto read = read_message_json("{\"id\":\"m\",\n\"chat_id\":5}");
  ASSERT_FALSE(read.ok());
  // The position is part of the message itself. The tables above give their fault texts without
  // it.
  EXPECT_EQ(read.error().message(), "invalid type: integer `5`, expected a string at line 2 column 11");
  auto syntax = read_message_json(R"({"id":"m",})");
  ASSERT_FALSE(syntax.ok());
  EXPECT_NE(syntax.error().message().find(" at line 1 column "), std::string::npos);
}

// Clock times are finite; a time that is not would be written as null, and
// then a null created_at fails to read while a null promoted_at is absent.
TEST(MessageRead, TimesThatAreNotFinite) {
  Message message = read_message_json(minimal).value();
  // Infinity has no form in JSON. The message is still written without a fault, with null in place
  // of the time.
  message.promoted_at = std::numeric_limits<double>::infinity();
  const std::string promoted = message_json(message);
  EXPECT_NE(promoted.find(R"("promoted_at":null)"), std::string::npos);
  // Reading succeeds but the time is lost: the message comes back as one that was not promoted.
  EXPECT_EQ(read_message_json(promoted).value().promoted_at, std::nullopt);
  // promoted_at is still infinite here, but its null reads as absent, so the failure below comes
  // from created_at alone.
  message.created_at = std::numeric_limits<double>::quiet_NaN();
  const std::string created = message_json(message);
  EXPECT_NE(created.find(R"("created_at":null)"), std::string::npos);
  // created_at is required and takes no null, so one such time makes the whole stored message
  // unreadable.
  EXPECT_FALSE(read_message_json(created).ok());
}

// Asks the helpers about one message twice, first with the plain values of `minimal` and then with
// author, state and promoted_at replaced, so both answers of each are seen.
TEST(MessageRead, Helpers) {
  Message message = read_message_json(minimal).value();
  EXPECT_EQ(author_kind(message.author), "you");
  // An author that is not a bot gives a null pointer, so callers have to check before they
  // dereference.
  EXPECT_EQ(author_bot_id(message.author), nullptr);
  EXPECT_TRUE(is_complete(message.state));
  // With no promoted_at the message sorts by created_at, which is 1.5 in `minimal`.
  EXPECT_EQ(sort_time(message), 1.5);
  message.author = BotAuthor{"b-1"};
  message.state = FailedState{"x"};
  // Chosen earlier than created_at on purpose: the expected 0.25 at the end shows that promoted_at
  // replaces 1.5 outright, where taking the later of the two would still give 1.5.
  message.promoted_at = 0.25;
  EXPECT_EQ(author_kind(message.author), "bot");
  // Has to stop the test on null, since the next line dereferences the pointer.
  ASSERT_NE(author_bot_id(message.author), nullptr);
  EXPECT_EQ(*author_bot_id(message.author), "b-1");
  // A bare SystemAuthor is enough here, as it converts to Author; the state helper below takes a
  // bare ThinkingState in the same way.
  EXPECT_EQ(author_kind(SystemAuthor{}), "system");
  EXPECT_FALSE(is_complete(message.state));
  EXPECT_EQ(message_state_kind(message.state), "failed");
  EXPECT_EQ(message_state_kind(ThinkingState{}), "thinking");
  EXPECT_EQ(sort_time(message), 0.25);
}

}  // namespace
}  // namespace zelto::chat
