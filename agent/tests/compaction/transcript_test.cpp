/*
 * Checks how messages are turned into text for a summary request, how file paths are gathered from
 * tool calls, and how a compaction message is made, recognised and converted for the model. Most
 * tests are tables of messages with the exact expected output, line feeds included. The file lists
 * come from a FileOperations object that is filled by one or more collections and then written out
 * once.
 */
#include "agent/src/compaction/transcript.hpp"

#include <gtest/gtest.h>

#include "agent/src/compaction/compaction_message.hpp"
#include "agent/src/compaction/file_operations.hpp"
#include "agent/src/compaction/model_conversion.hpp"
#include "base/src/json/write.hpp"
#include "agent/tests/compaction/compaction_fixtures.hpp"
#include "agent/tests/support/message_printers.hpp"

namespace zelto::testing::compaction {
namespace {

TEST(Transcript, WritesEachMessageByItsTemplate) {
  // "ü" takes two bytes in UTF-8, so this text has 4000 characters but 8000 bytes. A cut that
  // counted bytes would shorten it and fail the case that must stay whole.
  std::string wide_4000;
  for (int i = 0; i < 4000; ++i) wide_4000 += "ü";
  struct Case {
    const char* name;
    std::vector<AgentMessage> messages;
    std::string expected;
  };
  // Each message ends with a blank line of its own, which is why nothing stands between messages.
  // Tool call arguments are written as compact JSON, so {"path": "a.txt"} loses its space. In a
  // user message images leave one mark after the texts however many there are, while in a tool
  // result they leave nothing. Tool result texts are joined before the limit of 4000 characters is
  // applied, and a cut text ends with "…".
  const std::vector<Case> cases = {
      {"empty", {}, ""},
      {"user text", {user("hello\n there")}, "[User]\nhello\n there\n\n"},
      {"user with only an image", {user_parts({image()})}, "[User]\n\n(with an image)\n\n"},
      {"user texts join with a line feed, the image mark once after them",
       {user_parts({image(), TextPart{SharedText("a")}, image(), TextPart{SharedText("b")}})},
       "[User]\na\nb\n(with an image)\n\n"},
      {"assistant text and a tool call",
       {assistant_parts({TextPart{SharedText("Let me look.")}, call("read", "{\"path\": \"a.txt\"}")})},
       "[Assistant]\nLet me look.\n[Tool call: read({\"path\":\"a.txt\"})]\n\n"},
      {"assistant with only thinking", {assistant_parts({ThinkingPart{SharedText("hmm")}})}, "[Assistant]\n\n"},
      {"assistant server blocks write nothing",
       {assistant_parts({ServerBlockPart{json_value("{\"type\":\"web_search\"}")}, TextPart{SharedText("x")}})},
       "[Assistant]\nx\n\n"},
      {"tool result", {tool_result("bash", "ok")}, "[Tool result: bash]\nok\n\n"},
      {"error tool result", {tool_result("bash", "boom", true)}, "[Tool result: bash, error]\nboom\n\n"},
      {"a tool result of 4000 characters stays whole", {tool_result("read", wide_4000)},
       "[Tool result: read]\n" + wide_4000 + "\n\n"},
      {"a tool result of 4001 characters is cut", {tool_result("read", wide_4000 + "z")},
       "[Tool result: read]\n" + wide_4000 + "…\n\n"},
      {"a tool result with only an image",
       {ToolResultMessage{SharedText("c"), SharedText("read"), {image()}, {}, false, 0}}, "[Tool result: read]\n\n\n"},
      {"tool result texts join before the cut",
       {ToolResultMessage{SharedText("c"), SharedText("read"),
                          {TextPart{SharedText("one")}, image(), TextPart{SharedText("two")}}, {}, false, 0}},
       "[Tool result: read]\none\ntwo\n\n"},
      {"custom", {compaction("old", 7)}, "[compaction]\n{\"summary\":\"old\",\"tokens_before\":7}\n\n"},
      {"messages follow each other with nothing between", {user("q"), assistant("a")},
       "[User]\nq\n\n[Assistant]\na\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_transcript(c.messages), c.expected);
  }
}

TEST(FileOperations, CollectsReadWriteAndEditPathsAndListsThem) {
  struct Case {
    const char* name;
    std::vector<AgentMessage> messages;
    std::string expected;
  };
  // A path that was both read and modified is listed only as modified: a.txt is read and then
  // edited, so only b.txt stays under Files Read. Paths are sorted by bytes, which puts "B.md"
  // before "a.md". They are not normalised either, so "./a.txt" and "a.txt" count as two files.
  // Only calls by the assistant count, and only when the path is a string that is not empty.
  const std::vector<Case> cases = {
      {"nothing collected", {user("read a.txt"), assistant("ok")}, ""},
      {"read minus modified",
       {assistant_call("read", "{\"path\":\"a.txt\"}"), assistant_call("edit", "{\"path\":\"a.txt\"}"),
        assistant_call("read", "{\"path\":\"b.txt\"}")},
       "\n\n## Files Read\n- b.txt\n\n\n## Files Modified\n- a.txt\n"},
      {"byte order and no duplicates",
       {assistant_call("write", "{\"path\":\"a.md\"}"), assistant_call("write", "{\"path\":\"B.md\"}"),
        assistant_call("edit", "{\"path\":\"a.md\"}")},
       "\n\n## Files Modified\n- B.md\n- a.md\n"},
      {"only read", {assistant_call("read", "{\"path\":\"src/x.cpp\"}")}, "\n\n## Files Read\n- src/x.cpp\n"},
      {"names compare exactly",
       {assistant_call("Read", "{\"path\":\"a\"}"), assistant_call("reader", "{\"path\":\"b\"}"),
        assistant_call("rewrite", "{\"path\":\"c\"}"), assistant_call("edit_file", "{\"path\":\"d\"}")},
       ""},
      {"an empty or non-text path is skipped",
       {assistant_call("read", "{\"path\":\"\"}"), assistant_call("write", "{\"path\":3}"),
        assistant_call("edit", "{\"file\":\"x\"}")},
       ""},
      {"tool results and user messages play no part",
       {user("{\"path\":\"u\"}"), tool_result("read", "{\"path\":\"r\"}")}, ""},
      {"paths are kept as written",
       {assistant_call("read", "{\"path\":\"./a.txt\"}"), assistant_call("read", "{\"path\":\"a.txt\"}")},
       "\n\n## Files Read\n- ./a.txt\n- a.txt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh object, because collecting adds to what is already there.
    FileOperations operations;
    collect_file_operations(c.messages, operations);
    EXPECT_EQ(append_file_lists(operations), c.expected);
  }
}

TEST(FileOperations, SeveralCollectionsAddToOneSet) {
  FileOperations operations;
  const std::vector<AgentMessage> history = {assistant_call("read", "{\"path\":\"a\"}")};
  const std::vector<AgentMessage> prefix = {assistant_call("write", "{\"path\":\"a\"}")};
  collect_file_operations(history, operations);
  collect_file_operations(prefix, operations);
  // The read set still holds "a" after the write was collected. Modified paths are taken out only
  // when the lists are written, so the order of the collections does not matter.
  EXPECT_EQ(operations.read, (std::set<std::string>{"a"}));
  EXPECT_EQ(append_file_lists(operations), "\n\n## Files Modified\n- a\n");
}

TEST(CompactionMessage, ForTheModelIsTheUserMessageWithThePreface) {
  EXPECT_EQ(kCompactionPreface.size(), 123u);
  struct Case {
    const char* name;
    std::string data;
    std::string expected_text;
  };
  // Data without a usable summary does not fail the conversion; the model then gets the preface
  // with nothing after it.
  const std::vector<Case> cases = {
      {"a summary", "{\"summary\":\"## Goal\\nShip it\",\"tokens_before\":9}",
       std::string(kCompactionPreface).append("## Goal\nShip it")},
      {"no summary member", "{\"tokens_before\":9}", std::string(kCompactionPreface)},
      {"a summary that is not a string", "{\"summary\":5}", std::string(kCompactionPreface)},
      {"data that is not an object", "null", std::string(kCompactionPreface)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The number passed here becomes the timestamp of the user message, so a converted message
    // keeps its place in time.
    const UserMessage message = compaction_summary_for_model(json_value(c.data), 1234);
    EXPECT_EQ(message, (UserMessage{{TextPart{SharedText(c.expected_text)}}, 1234}));
  }
}

TEST(CompactionMessage, ConversionForTheModel) {
  const AgentMessage note = custom("zelto_steering", "{\"text\":\"hi\"}", 5);
  const AgentMessage old = compaction("old summary", 10, 42);
  const std::vector<AgentMessage> messages = {old, user("q", 43), note, assistant("a", 44),
                                              tool_result("bash", "r", false, 45)};
  // Five messages go in and four come out. The compaction message becomes a user message with its
  // own time of 42, the custom note is dropped, and the others pass through unchanged and in
  // order.
  const std::vector<AgentMessage> expected = {
      UserMessage{{TextPart{SharedText(std::string(kCompactionPreface).append("old summary"))}}, 42}, messages[1],
      messages[3], messages[4]};
  EXPECT_EQ(convert_messages_for_model(messages), expected);
  EXPECT_EQ(convert_message_for_model(note), std::nullopt);
  // A kind that only looks like the compaction kind is another custom kind.
  EXPECT_EQ(convert_message_for_model(custom("Compaction", "{\"summary\":\"x\"}")), std::nullopt);
}

TEST(CompactionMessage, MadeWithItsDataAndTimeAndFoundAtTheHead) {
  const CustomMessage made = compaction_summary_message("the \"summary\"", 12345);
  EXPECT_EQ(made.kind, "compaction");
  // Compares the exact text: the quotation marks in the summary are escaped, and "summary" is
  // written before "tokens_before".
  EXPECT_EQ(json::write_compact(made.data), "{\"summary\":\"the \\\"summary\\\"\",\"tokens_before\":12345}");
  // The time comes from the clock, so only a lower bound can be checked. A count of seconds would
  // have about ten digits and fall far below it.
  EXPECT_GT(made.timestamp, 1'600'000'000'000);  // milliseconds, not seconds

  struct Case {
    const char* name;
    std::vector<AgentMessage> messages;
    LeadingCompaction expected;
  };
  // The result has two parts: whether the first message is a compaction message, and its summary
  // text if it has one. A summary of 1 therefore gives true with no text, while a compaction
  // message in second place gives the same result as an empty list.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"a leading compaction message", {AgentMessage(made), user("q")}, {true, "the \"summary\""}},
      {"a numeric summary opens with one and has none", {custom("compaction", "{\"summary\":1}")}, {true, {}}},
      {"a missing summary", {custom("compaction", "{}")}, {true, {}}},
      {"only the first message is examined", {user("q"), AgentMessage(made)}, {}},
      {"another custom kind", {custom("compaction2", "{\"summary\":\"x\"}")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compaction_summary_of(c.messages), c.expected);
  }
}

}  // namespace
}  // namespace zelto::testing::compaction
