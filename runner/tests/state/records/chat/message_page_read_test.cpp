// A page of stored messages is read straight from each row's text, without
// a parsed document in between. Every text must come out as the document
// reader gives it: the same message, or the same fault at the same place;
// and the texts the writers make must be the ones read that way.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/direct_table.hpp"
#include "base/src/json/parse.hpp"
#include "runner/src/state/records/chat/message.hpp"
#include "runner/src/state/records/chat/message_reader.hpp"
#include "runner/tests/support/chat_printers.hpp"

namespace zelto::chat {
namespace {

// Whether the text reads straight from its tokens into `out`.
bool reads_directly(std::string_view text, Message& out) {
  // Gives a bare yes or no without a reason. False does not mean that the text is bad: the array
  // form is a valid message and is refused here all the same, which is why a reader through a
  // document is still needed behind it.
  return json::detail::read_directly(text, *json::detail::direct_ops<Message>(), &out);
}

// One row's text and the route it must take. No expected message or fault is listed, since the
// document reader supplies that while the test runs.
struct PageCase {
  std::string_view name;
  std::string text;
  bool direct;  // read straight from the text; else through a document
};

// Gives balanced empty arrays, one inside the other: a depth of 2 makes [[]].
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Splices `arguments` in as raw JSON, so a caller passes JSON text and not a plain string. The
// value sits inside the body object inside the message object, two levels down: 125 nested arrays
// make 127 levels in all and still read directly, while 126 make 128 and do not.
std::string tool_message(const std::string& arguments) {
  return R"({"id":"m","chat_id":"c","author":{"kind":"bot","bot_id":"b"},"body":{"kind":"tool","name":"x",)"
         R"("summary":"s","detail":"d","is_running":false,"arguments":)" +
         arguments + R"(},"state":{"kind":"complete"},"created_at":1.5})";
}

// Runs three readers over each text: read_message_json as the yardstick, read_message_into as the
// page uses it, and the direct reader alone to see which route was open. Comparing just the first
// two would not notice a direct reader that had stopped taking common texts, as the way through a
// document would hide it.
TEST(MessagePageRead, GivesWhatTheDocumentReaderGives) {
  // `head` ends with a comma and `tail` begins with one, so the body member placed between them
  // brings none of its own.
  const std::string head = R"({"id":"m","chat_id":"c","author":{"kind":"you"},)";
  const std::string tail = R"(,"state":{"kind":"complete"},"created_at":1.5})";
  const std::string text_body = R"("body":{"kind":"text","text":"hi"})";
  // A row marked false is either valid in a form that the direct reader leaves alone, such as a
  // tag after other members or a body in array form, or faulty, such as a width of 4294967296, one
  // more than 32 unsigned bits hold. Repeated names are judged by place: inside arguments the last
  // one wins and the text still reads directly, but a repeated member of the message itself does
  // not, even if its first value was null. In the row with a flag as a number, the first "false"
  // found is that of is_running, and its 5 characters become 0.
  const PageCase cases[] = {
      {"a plain text", head + text_body + tail, true},
      {"a text with files and mentions",
       head +
           R"("body":{"kind":"text","text":"see","attachments":[{"id":"a","name":"n.png","mime":"image/png","size":12,"width":3,"height":4,"sha256":"ab"},{"id":"b","name":"o","mime":"text/plain","size":0}],"mentions":["bot-1","bot-2"]})" +
           tail,
       true},
      {"a tool card with a command run",
       R"({"id":"m","chat_id":"c","author":{"kind":"bot","bot_id":"b"},"body":{"kind":"tool","name":"bash","summary":"Running ls","detail":"ls","is_running":true,"call_id":"call-1","arguments":{"command":"ls -la","timeout":120,"env":{"A":"1"},"list":[1,-2,3.5,true,null,"x"]},"result":null,"is_error":false,"description":"lists","target_bot_id":"b2","script_command":"git","run":{"session_id":"s","command":"ls","state":"waiting","prompt":"> ","handed_over":true,"output":"a\nb","outcome":"o","device":"dev","reason":"r","rule":"ls *","decision":"always"}},"state":{"kind":"streaming"},"created_at":1700000087.0,"promoted_at":1700000090.25})",
       true},
      {"a tool card with members left out between others",
       R"({"id":"m","chat_id":"c","author":{"kind":"bot","bot_id":"b"},"body":{"kind":"tool","name":"bash","summary":"Running ls","detail":"ls","is_running":false,"arguments":{"command":"ls"},"is_error":false,"run":{"command":"ls","state":"exited","output":"a","outcome":"Command exited with code 0","decision":"once"}},"state":{"kind":"complete"},"created_at":1.5})",
       true},
      {"members left out, and one that comes back before them",
       R"({"id":"m","chat_id":"c","author":{"kind":"bot","bot_id":"b"},"body":{"kind":"tool","name":"bash","summary":"s","detail":"d","is_running":false,"run":{"output":"a","state":"exited","command":"ls"},"call_id":"k"},"state":{"kind":"complete"},"created_at":1.5})",
       true},
      {"arguments with a repeated name keep the last", tool_message(R"({"a":1,"b":{"c":[]},"a":2})"), true},
      {"arguments of every kind", tool_message(R"([{},[],"",0,-1,18446744073709551615,-9223372036854775808,1e300,false])"),
       true},
      {"arguments nested as deep as a text may be", tool_message(nested_arrays(125)), true},
      {"arguments nested deeper than a text may be", tool_message(nested_arrays(126)), false},
      {"a handoff", head + R"("body":{"kind":"handoff","from":"b1","to":"b2","reason":"why"})" + tail, true},
      {"a notice of a routine", head + R"("body":{"kind":"notice","text":"done","routine_id":"r-1"})" + tail, true},
      {"a permission card",
       head +
           R"("body":{"kind":"permission","plugin_id":"mail","plugin_name":"Mail","tool":"send","summary":"s","arguments":null,"decision":"denied","reason":"r","rule":"u","command":"c","link":"https://x","code":"123"})" +
           tail,
       true},
      {"a bot's failed reply",
       R"({"id":"m","chat_id":"c","author":{"kind":"bot","bot_id":"b"},"body":{"kind":"text","text":""},"state":{"kind":"failed","error":"boom"},"created_at":2})",
       true},
      {"a system author, thinking, promoted_at null",
       R"({"id":"m","chat_id":"c","author":{"kind":"system"},"body":{"kind":"text","text":""},"state":{"kind":"thinking"},"created_at":-0.5,"promoted_at":null})",
       true},
      {"escapes in texts and names",
       R"({"\u0069d":"m\u00e9","chat_id":"c\/d","author":{"kind":"you"},"body":{"kind":"text","text":"a\nb \"q\" \\ \t \ud83d\ude00 \u0000"})" +
           tail,
       true},
      {"a long text with escapes", head + R"("body":{"kind":"text","text":")" + std::string(5000, 'x') +
                                       R"(\n"})" + tail,
       true},
      {"unknown members at every level are dropped",
       R"({"x":{"deep":[1,{"y":null}]},"id":"m","chat_id":"c","author":{"kind":"bot","bot_id":"b","name":"B"},"body":{"kind":"text","text":"t","routine_id":"r","attachments":[{"id":"a","name":"n","mime":"m/x","size":1,"url":{"u":1}}]},"state":{"kind":"failed","error":"e","code":5},"created_at":1.5,"extra":[]})",
       true},
      {"members in another order", R"({"created_at":1.5,"state":{"kind":"complete"},)" + text_body +
                                       R"(,"author":{"kind":"you"},"chat_id":"c","id":"m"})",
       true},
      {"white space between tokens", " { \"id\" : \"m\" ,\n\"chat_id\":\"c\",\t\"author\":{ \"kind\":\"you\" }," +
                                         text_body + tail + " \n",
       true},
      {"a tag after other members", head + R"("body":{"text":"hi","kind":"text"})" + tail, false},
      {"the array form", R"(["m","c",{"kind":"you"},{"kind":"text","text":""},{"kind":"complete"},1.5])", false},
      {"a body in the array form", head + R"("body":["text","hi"])" + tail, false},
      {"a tag given as a position", head + R"("body":{"kind":0,"text":"hi"})" + tail, false},
      {"an unknown kind", head + R"("body":{"kind":"video","text":"hi"})" + tail, false},
      {"a tag twice", head + R"("body":{"kind":"text","text":"hi","kind":"tool"})" + tail, false},
      {"a member twice", R"({"id":"m","id":"n","chat_id":"c","author":{"kind":"you"},)" + text_body + tail, false},
      {"a member twice, first null", R"({"promoted_at":null,"id":"m","chat_id":"c","author":{"kind":"you"},)" +
                                         text_body + R"(,"state":{"kind":"complete"},"created_at":1.5,"promoted_at":2})",
       false},
      {"a missing member", R"({"id":"m","author":{"kind":"you"},"created_at":1})", false},
      {"a missing tag", head + R"("body":{"text":"hi"})" + tail, false},
      {"a number for a text", R"({"id":1,"chat_id":"c","author":{"kind":"you"},)" + text_body + tail, false},
      {"a text for a number", head + text_body + R"(,"state":{"kind":"complete"},"created_at":"1"})", false},
      {"null for a list", head + R"("body":{"kind":"text","text":"","mentions":null})" + tail, false},
      {"a size below zero",
       head + R"("body":{"kind":"text","text":"","attachments":[{"id":"a","name":"n","mime":"m","size":-1}]})" + tail,
       false},
      {"a size as a fraction",
       head + R"("body":{"kind":"text","text":"","attachments":[{"id":"a","name":"n","mime":"m","size":1.5}]})" + tail,
       false},
      {"a width past its type",
       head +
           R"("body":{"kind":"text","text":"","attachments":[{"id":"a","name":"n","mime":"m","size":1,"width":4294967296}]})" +
           tail,
       false},
      {"a flag as a number", tool_message("null").replace(tool_message("null").find("false"), 5, "0"), false},
      {"a cut record", head + R"("body":{"kind":"text","te)", false},
      {"a byte that is not UTF-8", head + R"("body":{"kind":"text","text":"a)" + std::string(1, '\xff') + "\"}" + tail,
       false},
      {"a bad escape", head + R"("body":{"kind":"text","text":"\x"})" + tail, false},
      {"text after the record", head + text_body + tail + "x", false},
      {"two records", head + text_body + tail + head + text_body + tail, false},
      {"no text at all", "", false},
      {"a string", R"("m")", false},
      {"null", "null", false},
  };
  // Because it is shared, anything one row left behind in it would reach the next. A valid row
  // that needs the document, such as the array form, comes after one that is faulty, so leftovers
  // would show.
  json::Document document;  // one for every row, as a page's
  for (const PageCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << ": " << c.text);
    const Result<Message> expected = read_message_json(c.text);
    // Declared inside the loop, so a member absent from this text cannot keep the value of an
    // earlier row.
    Message read;
    const Status got = read_message_into(c.text, read, document);
    // Kept apart from `read`, so whatever a refused direct read leaves behind cannot touch the
    // comparison of the page's result.
    Message direct;
    // Checked both ways: a row fails if the direct reader refuses a text marked true, and also if
    // it accepts one marked false.
    EXPECT_EQ(reads_directly(c.text, direct), c.direct);
    if (expected.ok()) {
      ASSERT_TRUE(got.ok()) << got.error().full_text();
      EXPECT_EQ(read, *expected);
      // After a refusal nothing is promised about the contents of `direct`, so it is compared just
      // for the rows that read directly.
      if (c.direct) {
        EXPECT_EQ(direct, *expected);
      }
    } else {
      ASSERT_FALSE(got.ok());
      // The whole fault text is compared, so a change in wording or in the reported place between
      // the two routes fails here.
      EXPECT_EQ(got.error().full_text(), expected.error().full_text());
    }
  }
}

// Every message the writers make, each member given, reads straight from
// its text and comes back whole.
TEST(MessagePageRead, ReadsWhatTheWritersMakeDirectly) {
  // The chat id holds quotes and a line break so that the writer has to escape them. Both times
  // have fractions that a double holds exactly, .125 and .5, so plain equality is fair after the
  // trip through text.
  Message base;
  base.id = "msg-1";
  base.chat_id = "chat-\"1\"\n";
  base.created_at = 1700000000.125;
  base.promoted_at = 1700000001.5;
  std::vector<Message> messages;
  // Three messages, one for each kind of author, all with the failed state because it carries a
  // text of its own.
  for (Author author : {Author{YouAuthor{}}, Author{BotAuthor{"bot-1"}}, Author{SystemAuthor{}}}) {
    Message message = base;
    message.author = author;
    message.state = FailedState{"it failed: \u00e9"};
    // The attachment has its optional width, height and sha256 filled in, and the list of mentions
    // is not empty, so none of these members is left out of the written text.
    message.body = TextBody{"hello\tworld", {Attachment{"a", "n", "image/png", 7, 1, 2, "ff"}}, {"bot-1"}};
    messages.push_back(message);
  }
  Message tool = base;
  tool.state = StreamingState{};
  // Filled completely before it is assigned to the card, because that assignment copies it; a
  // member set on `run` afterwards would not reach the message.
  CommandRun run;
  run.session_id = "s";
  run.command = "ls";
  run.state = "waiting";
  run.prompt = "?";
  run.handed_over = true;
  run.output = "out";
  run.outcome = "done";
  run.device = "d";
  run.reason = "r";
  run.rule = "ls*";
  run.decision = "always";
  ToolBody card;
  card.name = "bash";
  card.summary = "s";
  card.detail = "d";
  card.is_running = true;
  card.call_id = "c";
  // Arguments are free-form, so the value mixes a list, a nested object, null, a fraction and a
  // negative number. The result is dereferenced unchecked, which relies on the literal being valid
  // JSON.
  card.arguments = *json::parse(R"({"b":[1,2.5,"x",null,{"c":false}],"a":-3})");
  card.result = "r";
  card.is_error = true;
  card.description = "desc";
  card.target_bot_id = "bot-2";
  card.script_command = "git";
  card.run = run;
  tool.body = card;
  messages.push_back(tool);
  Message handoff = base;
  handoff.body = HandoffBody{"bot-1", "bot-2", "why"};
  messages.push_back(handoff);
  Message notice = base;
  notice.state = ThinkingState{};
  notice.body = NoticeBody{"n", "routine-1"};
  messages.push_back(notice);
  Message permission = base;
  // With this one the list holds all five kinds of body: text, tool, handoff, notice and
  // permission. A new kind of body needs its own message here to be covered.
  PermissionBody asked;
  asked.plugin_id = "p";
  asked.plugin_name = "P";
  asked.tool = "t";
  asked.summary = "s";
  asked.arguments = *json::parse(R"({"to":"x"})");
  asked.decision = "allowed";
  asked.reason = "r";
  asked.rule = "u";
  asked.command = "c";
  asked.link = "l";
  asked.code = "1";
  permission.body = asked;
  messages.push_back(permission);
  // Goes through the direct reader alone, since a read that could fall back to a document would
  // pass even if the writers put a tag behind other members.
  for (const Message& message : messages) {
    const std::string text = message_json(message);
    SCOPED_TRACE(text);
    Message read;
    // Stops the whole test at the first refusal, because comparing a message that was not read
    // would add nothing; the trace shows the text in question.
    ASSERT_TRUE(reads_directly(text, read));
    EXPECT_EQ(read, message);
  }
}

}  // namespace
}  // namespace zelto::chat
