// Chat operations as sealed for the relay: the bytes written, what the
// reader takes from an opened blob, and the tag names they share.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "runner/src/state/records/chat/card_texts.hpp"
#include "runner/src/state/records/chat/chat_blob.hpp"
#include "runner/src/state/records/chat/tag_names.hpp"
#include "runner/tests/support/chat_printers.hpp"
#include "runner/tests/support/chat_state_printers.hpp"
#include "runner/tests/support/random_chat_messages.hpp"
#include "runner/tests/support/record_modes.hpp"

namespace zelto::chat {
namespace {

using testing::expect_reads;
using testing::ReadCase;
using testing::text_only;

// Checks the JSON form of the chat operations that upsert a message, remove one, or clear a chat's
// unread mark. The helpers build messages with fixed values, and the tests compare written text
// with exact strings, read it back, and write it again to see that nothing changes. Generated
// messages repeat that round trip on a larger scale. A table then covers input forms and faults of
// the reader, and the last test checks tag names directly against the positions and faults they
// should give.
Message message_with(Body body, Author author = YouAuthor{}) {
  Message m;
  m.id = "msg-1";
  m.chat_id = "chat-1";
  m.author = std::move(author);
  m.body = std::move(body);
  m.state = CompleteState{};
  m.created_at = 1.5;
  return m;
}

// One message of each body kind, with nested records and text that needs
// escaping.
std::vector<Message> one_message_per_body_kind() {
  // The optional parts are filled in as well, so that the round trip also covers the nested run
  // record.
  ToolBody tool;
  tool.name = "bash";
  tool.summary = caption_tool_finished("bash");
  // The line break and the quotes must be escaped when written and restored when read; `result`
  // below repeats them in another member.
  tool.detail = "a\n\"b\"";
  tool.call_id = "call-1";
  // `cwd` holds an explicit null inside free-form arguments. It has to survive the round trip,
  // unlike a null optional member of a record, which is dropped.
  tool.arguments = json::Value(json::Object{{"command", "ls"}, {"cwd", json::Value()}});
  tool.result = "a\n\"b\"";
  tool.description = "List";
  CommandRun run;
  run.session_id = "s-1";
  run.command = "ls";
  run.state = std::string(run_state::exited);
  run.outcome = outcome_exited(0);
  tool.run = run;

  PermissionBody permission;
  permission.plugin_id = std::string(computer_plugin_id);
  permission.plugin_name = "Laptop";
  permission.tool = "bash";
  permission.summary = "Run rm";
  permission.arguments = json::Value(json::Object{{"command", "rm -r x"}});
  permission.decision = std::string(card_decision::pending);
  permission.command = "rm -r x";

  // The text kind appears twice in the list, so that a failed state with its reason and a
  // `promoted_at` value are covered beside the complete messages.
  Message failed = message_with(TextBody{"half", {}, {}}, BotAuthor{"bot-1"});
  failed.state = FailedState{"overloaded"};
  failed.promoted_at = 2.25;
  // The first text mixes a non-ASCII letter, a tab and the control character U+0001, the last two
  // of which JSON does not allow unescaped inside a string. Between them the messages also use all
  // three author kinds.
  return {
      message_with(TextBody{"hi \u00e9\t\u0001", {Attachment{"att-1", "a.png", "image/png", 3, 2, 1}}, {"bot-1"}}),
      failed,
      message_with(tool, BotAuthor{"bot-1"}),
      message_with(HandoffBody{"bot-1", "bot-2", "look"}, BotAuthor{"bot-1"}),
      message_with(NoticeBody{"Routine · Daily", "rt-1"}, SystemAuthor{}),
      message_with(permission, BotAuthor{"bot-1"}),
  };
}

TEST(ChatBlobRecord, GoldenBytes) {
  struct Case {
    // Serves twice: as the trace label and as the name that `chat_blob_op` must return, so it has
    // to equal the `op` in the text.
    std::string_view name;
    // Upsert and remove appear both with and without the trailing `changed_at` value. Without it
    // the member is left out of the text.
    ChatBlob blob;
    std::string_view text;
  } cases[] = {
      {"upsert", UpsertOp{message_with(TextBody{"hi", {}, {}})},
       R"({"op":"upsert","message":{"id":"msg-1","chat_id":"chat-1","author":{"kind":"you"},"body":{"kind":"text","text":"hi"},"state":{"kind":"complete"},"created_at":1.5}})"},
      {"upsert", UpsertOp{message_with(TextBody{"hi", {}, {}}), 1700000000.25},
       R"({"op":"upsert","message":{"id":"msg-1","chat_id":"chat-1","author":{"kind":"you"},"body":{"kind":"text","text":"hi"},"state":{"kind":"complete"},"created_at":1.5},"changed_at":1700000000.25})"},
      {"remove", RemoveOp{"chat-1", "msg-1"}, R"({"op":"remove","chat_id":"chat-1","message_id":"msg-1"})"},
      {"remove", RemoveOp{"chat-1", "msg-1", 1700000000.5},
       R"({"op":"remove","chat_id":"chat-1","message_id":"msg-1","changed_at":1700000000.5})"},
      {"clear_unread", ClearUnreadOp{"chat-1"}, R"({"op":"clear_unread","chat_id":"chat-1"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chat_blob_json(c.blob), c.text);
    // Starting from a string that is not empty shows that the writer appends and keeps what is
    // already there.
    std::string appended = "x";
    write_chat_blob_json(appended, c.blob);
    EXPECT_EQ(appended, "x" + std::string(c.text));
    EXPECT_EQ(read_chat_blob_json(c.text).value(), c.blob);
    EXPECT_EQ(chat_blob_op(c.blob), c.name);
    // An upsert has no chat id of its own beside `op`, so it comes from the message inside; the
    // other two operations carry it directly. Each row uses `chat-1`, which lets one expectation
    // serve them all.
    EXPECT_EQ(chat_blob_chat_id(c.blob), "chat-1");
  }
}

TEST(ChatBlobRecord, EveryBodyKindReadsBackAndRewritesTheSameBytes) {
  for (const Message& message : one_message_per_body_kind()) {
    const ChatBlob blob = UpsertOp{message};
    const std::string text = chat_blob_json(blob);
    SCOPED_TRACE(text);
    // The message must be written inside the operation exactly as it is written alone. No
    // `changed_at` follows, because the blob was built without one.
    EXPECT_EQ(text, R"({"op":"upsert","message":)" + message_json(message) + "}");
    auto back = read_chat_blob_json(text);
    // Ends the test before the result is dereferenced if the read failed.
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, blob);
    EXPECT_EQ(chat_blob_json(*back), text);
  }
}

TEST(ChatBlobRecord, RandomUpsertsReadBackAndRewriteTheSameBytes) {
  // A constant seed is used, and each check prints the text, so a failing blob can be tried on its
  // own.
  testing::RandomChatMessages random(20261215);
  for (std::size_t i = 0; i < 500; ++i) {
    // The argument cycles through 0 to 4, giving each value 100 times in 500 rounds.
    const ChatBlob blob = UpsertOp{random.message(i % 5)};
    const std::string text = chat_blob_json(blob);
    auto back = read_chat_blob_json(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error().message();
    EXPECT_EQ(*back, blob) << text;
    EXPECT_EQ(chat_blob_json(*back), text);
  }
}

TEST(ChatBlobRecord, Reader) {
  // These three strings are the expected rewrites shared by several rows, so different spellings
  // of an operation are seen to give the same record.
  constexpr std::string_view clear_c = R"({"op":"clear_unread","chat_id":"c"})";
  constexpr std::string_view remove_c_m = R"({"op":"remove","chat_id":"c","message_id":"m"})";
  constexpr std::string_view upsert_bot_text =
      R"({"op":"upsert","message":{"id":"msg-1","chat_id":"chat-1","author":{"kind":"bot","bot_id":"b"},"body":{"kind":"text","text":"hi"},"state":{"kind":"complete"},"created_at":1.5}})";
  // The operation's own tag must be a string, even as the first array element, so `[2,"c"]` is
  // refused although 2 is the position of clear_unread. Inside the message, author 1 is bot, body
  // 0 is text and state 2 is complete. Array lengths leave out the name: remove takes two or three
  // elements, the third being the stamp, so `["remove","c"]` is length 1 and
  // `["remove","c","m",1.5,"x"]` is length 4. clear_unread takes exactly one.
  const ReadCase cases[] = {
      {"op last", R"({"chat_id":"c","op":"clear_unread"})", clear_c, "", text_only},
      {"extra members skipped", R"({"op":"clear_unread","x":{"y":[1]},"chat_id":"c","message":null})", clear_c, "",
       text_only},
      {"remove", R"({"message_id":"m","op":"remove","chat_id":"c"})", remove_c_m, "", text_only},
      {"remove as an array", R"(["remove","c","m"])", remove_c_m, "", text_only},
      {"stamped remove as an array", R"(["remove","c","m",2.5])",
       R"({"op":"remove","chat_id":"c","message_id":"m","changed_at":2.5})", "", text_only},
      {"clear_unread as an array", R"( ["clear_unread","c"] )", clear_c, "", text_only},
      // Everything inside the operation is buffered content: positions
      // stand for the message's tags.
      {"upsert with tags as positions",
       R"({"op":"upsert","message":{"id":"msg-1","chat_id":"chat-1","author":{"kind":1,"bot_id":"b"},"body":{"kind":0,"text":"hi"},"state":{"kind":2},"created_at":1.5}})",
       upsert_bot_text, "", text_only},
      {"upsert with a message array", R"(["upsert",["msg-1","chat-1",["bot","b"],[0,"hi"],[2],1.5]])", upsert_bot_text,
       "", text_only},

      {"upsert without message", R"({"op":"upsert","chat_id":"c"})", "", "missing field `message`", text_only},
      {"remove without message_id", R"({"op":"remove","chat_id":"c"})", "", "missing field `message_id`", text_only},
      {"message_id null", R"({"op":"remove","chat_id":"c","message_id":null})", "",
       "invalid type: null, expected a string", text_only},
      {"chat_id a number", R"({"op":"clear_unread","chat_id":5})", "", "invalid type: integer `5`, expected a string",
       text_only},
      {"chat_id twice", R"({"op":"clear_unread","chat_id":"c","chat_id":"c"})", "", "duplicate field `chat_id`",
       text_only},
      {"a name in other letter case", R"({"op":"Upsert","message":{}})", "",
       "unknown variant `Upsert`, expected one of `upsert`, `remove`, `clear_unread`", text_only},
      {"another word", R"(["delete","c","m"])", "",
       "unknown variant `delete`, expected one of `upsert`, `remove`, `clear_unread`", text_only},
      {"no op", R"({"chat_id":"c"})", "", "missing field `op`", text_only},
      {"op twice", R"({"op":"clear_unread","chat_id":"c","op":"clear_unread"})", "", "duplicate field `op`",
       text_only},
      {"op a number", R"({"op":1,"chat_id":"c"})", "", "invalid type: integer `1`, expected variant identifier",
       text_only},
      {"op a position in an array", R"([2,"c"])", "", "invalid type: integer `2`, expected variant identifier",
       text_only},
      {"an empty array", "[]", "", "missing field `op`", text_only},
      {"remove with one element", R"(["remove","c"])", "",
       "invalid length 1, expected struct variant ChatBlob::Remove with 3 elements", text_only},
      {"remove with four elements", R"(["remove","c","m",1.5,"x"])", "",
       "invalid length 4, expected 3 elements in sequence", text_only},
      {"remove with a stamp that is no number", R"(["remove","c","m","x"])", "",
       R"(invalid type: string "x", expected f64)", text_only},
      {"upsert with nothing after the name", R"(["upsert"])", "",
       "invalid length 0, expected struct variant ChatBlob::Upsert with 2 elements", text_only},
      {"clear_unread with two elements", R"(["clear_unread","c","x"])", "",
       "invalid length 2, expected 1 element in sequence", text_only},
      {"a string", R"("upsert")", "", R"(invalid type: string "upsert", expected internally tagged enum ChatBlob)",
       text_only},
      {"null", "null", "", "invalid type: null, expected internally tagged enum ChatBlob", text_only},
      {"a message position past the last body",
       R"({"op":"upsert","message":{"id":"m","chat_id":"c","author":{"kind":"you"},"body":{"kind":5},"state":{"kind":"complete"},"created_at":1}})",
       "", "invalid value: integer `5`, expected variant index 0 <= i < 5", text_only},
      {"a message without state",
       R"({"op":"upsert","message":{"id":"m","chat_id":"c","author":{"kind":"you"},"body":{"kind":"text","text":""},"created_at":1}})",
       "", "missing field `state`", text_only},
      {"text after the value", R"({"op":"clear_unread","chat_id":"c"} x)", "", "trailing characters", text_only},
      {"a second value", R"({"op":"clear_unread","chat_id":"c"}{})", "", "trailing characters", text_only},
  };
  // Only a reader for text is given and the other two places are null, so each row is marked
  // `text_only`. A new row needs the same mark.
  expect_reads<ChatBlob>({&read_chat_blob_json, nullptr, nullptr}, &write_chat_blob_json, cases);
}

TEST(ChatBlobRecord, TagNamesOfChatOperationsAndAuthors) {
  struct Case {
    std::string_view tag;
    // A plain function pointer lets one loop cover both the matcher for operations and the
    // template used for authors.
    Result<std::size_t> (*match)(std::string_view);
    std::optional<std::size_t> variant;  // nullopt: unknown
    // Compared only when `variant` is empty, so rows with a known tag leave it blank.
    std::string_view fault;
  } cases[] = {
      {"upsert", &match_chat_blob_op, 0, ""},
      {"remove", &match_chat_blob_op, 1, ""},
      {"clear_unread", &match_chat_blob_op, 2, ""},
      {"clearUnread", &match_chat_blob_op, std::nullopt,
       "unknown variant `clearUnread`, expected one of `upsert`, `remove`, `clear_unread`"},
      {"", &match_chat_blob_op, std::nullopt, "unknown variant ``, expected one of `upsert`, `remove`, `clear_unread`"},
      {"you", &match_variant_tag<Author>, 0, ""},
      {"bot", &match_variant_tag<Author>, 1, ""},
      {"system", &match_variant_tag<Author>, 2, ""},
      {"Bot", &match_variant_tag<Author>, std::nullopt, "unknown variant `Bot`, expected one of `you`, `bot`, `system`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    auto variant = c.match(c.tag);
    // This asks whether a position is expected, not whether it is nonzero, so `upsert` and `you`
    // at position 0 still take the first branch.
    if (c.variant) {
      ASSERT_TRUE(variant.ok()) << variant.error().message();
      EXPECT_EQ(*variant, *c.variant);
    } else {
      ASSERT_FALSE(variant.ok());
      EXPECT_EQ(variant.error().message(), c.fault);
    }
  }
  // The opposite direction: from the author held to its tag, which must be the same word that the
  // matcher accepts above.
  EXPECT_EQ(variant_tag(Author{SystemAuthor{}}), "system");
}

}  // namespace
}  // namespace zelto::chat
