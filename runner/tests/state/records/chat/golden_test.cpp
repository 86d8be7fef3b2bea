// The bytes of every form, as stored, synced and shown.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/state/records/chat/card_texts.hpp"
#include "runner/src/state/records/chat/message.hpp"
#include "runner/tests/support/chat_printers.hpp"
#include "runner/tests/support/message_readers.hpp"
#include "runner/tests/support/record_modes.hpp"

namespace zelto::chat {
namespace {

using testing::all_read_modes;
using testing::read_in_mode;
using testing::read_mode_name;
using testing::RecordReaders;

using testing::message_readers;
using testing::body_readers;

// Meant for literals in this file: the parse result is unwrapped without a check, so the text has
// to be valid JSON.
json::Value object_of(std::string_view text) { return json::parse(text).value(); }

// Sets each optional member, including the size of the image and promoted_at, so that the golden
// text shows where each of them is written.
Message full_message() {
  Message m;
  m.id = "msg-1";
  m.chat_id = "chat-1";
  m.author = BotAuthor{"bot-1"};
  m.body = TextBody{"hi", {Attachment{"att-0123456789ab", "a.png", "image/png", 10, 640, 480}}, {"bot-2"}};
  m.state = CompleteState{};
  m.created_at = 5.0;
  m.promoted_at = 6.5;
  return m;
}

// Leaves out what can be left out: no promoted_at, no attachments and no mentions. The empty text
// stays in the output, and a created_at of 0 is written as 0.0 because it is a double.
Message minimal_message() {
  Message m;
  m.id = "m";
  m.chat_id = "c";
  m.author = YouAuthor{};
  m.body = TextBody{};
  m.state = FailedState{"x"};
  m.created_at = 0;
  return m;
}

// The card while its command runs. It has no result yet, which is written as null, whereas the
// unset parts of the run, such as session_id and output, are left out.
ToolBody running_bash_card() {
  ToolBody card;
  card.name = "bash";
  card.summary = caption_running_tool("bash");
  card.arguments = object_of(R"({"command":"ls"})");
  // Has to follow the line that sets the arguments, since it prints them. The detail is thus a
  // text with line breaks and two-space indents, which appear escaped inside the card's JSON.
  card.detail = json::write_pretty(card.arguments);
  card.is_running = true;
  card.call_id = "call-1";
  CommandRun run;
  run.command = "ls";
  run.state = std::string(run_state::running);
  card.run = run;
  return card;
}

// Starts from the running card, so the name, arguments, call_id and command are carried over, and
// a change there alters both golden texts.
ToolBody finished_bash_card() {
  ToolBody card = running_bash_card();
  card.summary = caption_tool_finished("bash");
  card.detail = "a\nb";
  card.is_running = false;
  card.result = "a\nb";
  card.description = "List files";
  // The run is optional and is dereferenced here without a check, which is valid only because
  // running_bash_card has set it.
  card.run->session_id = "s-1";
  card.run->state = std::string(run_state::exited);
  card.run->output = "a\nb";
  card.run->outcome = outcome_exited(0);
  return card;
}

// Arguments, link and code are not set. The golden text shows the difference: arguments is written
// as null, while link and code do not appear.
PermissionBody shell_permission_card() {
  PermissionBody card;
  card.plugin_id = std::string(computer_plugin_id);
  card.plugin_name = std::string(this_runner);
  card.tool = "bash";
  card.summary = "Run ls";
  card.decision = std::string(card_decision::pending);
  return card;
}

// The code and the address are given twice, once inside the summary sentence and once as members
// of their own. The two places have to agree; the full stop belongs to the sentence and not to the
// link.
PermissionBody device_code_sign_in_card() {
  PermissionBody card;
  card.plugin_id = "p";
  card.plugin_name = "P";
  card.tool = std::string(sign_in_tool);
  card.summary = sign_in_enter_code_summary("ABCD", "https://x/device");
  card.decision = std::string(card_decision::allowed);
  card.link = "https://x/device";
  card.code = "ABCD";
  return card;
}

// Each message is written as text and as a value, and both are read back, so a member known to
// only one of the four paths is caught.
TEST(ChatRecordGolden, Messages) {
  struct Case {
    std::string_view name;
    Message message;
    std::string_view text;
    std::string_view value;  // the value form, printed compact
  } cases[] = {
      {"full", full_message(),
       R"({"id":"msg-1","chat_id":"chat-1","author":{"kind":"bot","bot_id":"bot-1"},"body":{"kind":"text","text":"hi","attachments":[{"id":"att-0123456789ab","name":"a.png","mime":"image/png","size":10,"width":640,"height":480}],"mentions":["bot-2"]},"state":{"kind":"complete"},"created_at":5.0,"promoted_at":6.5})",
       R"({"author":{"bot_id":"bot-1","kind":"bot"},"body":{"attachments":[{"height":480,"id":"att-0123456789ab","mime":"image/png","name":"a.png","size":10,"width":640}],"kind":"text","mentions":["bot-2"],"text":"hi"},"chat_id":"chat-1","created_at":5.0,"id":"msg-1","promoted_at":6.5,"state":{"kind":"complete"}})"},
      {"minimal", minimal_message(),
       R"({"id":"m","chat_id":"c","author":{"kind":"you"},"body":{"kind":"text","text":""},"state":{"kind":"failed","error":"x"},"created_at":0.0})",
       R"({"author":{"kind":"you"},"body":{"kind":"text","text":""},"chat_id":"c","created_at":0.0,"id":"m","state":{"error":"x","kind":"failed"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_json(c.message), c.text);
    std::string appended = "[";
    write_message_json(appended, c.message);
    // The bracket must survive, which shows that the writer appends to its output.
    EXPECT_EQ(appended, "[" + std::string(c.text));
    const json::Value value = write_message_value(c.message);
    EXPECT_EQ(json::write_compact(value), c.value);
    // Reads the value directly, without going through text, so a fault here lies in the value
    // forms and not in the parser.
    EXPECT_EQ(read_message_value(value).value(), c.message);
    // The same bytes must give an equal message in each mode. The mode's name is added to the
    // failure text, because the trace names only the case.
    for (auto mode : all_read_modes) {
      auto back = read_in_mode(mode, message_readers, c.text);
      ASSERT_TRUE(back.ok()) << read_mode_name(mode) << ": " << back.error().message();
      EXPECT_EQ(*back, c.message) << read_mode_name(mode);
    }
  }
}

// Covers the kinds of body other than text. Characters such as the ellipsis and the middle dot are
// expected as they are, while a line break in a string is escaped. In a tool card the result is
// written even when null, but a missing description is left out.
TEST(ChatRecordGolden, Bodies) {
  struct Case {
    std::string_view name;
    Body body;
    std::string_view text;
    std::string_view value;  // empty: not pinned here
  } cases[] = {
      {"running tool card", running_bash_card(),
       R"({"kind":"tool","name":"bash","summary":"Running bash…","detail":"{\n  \"command\": \"ls\"\n}","is_running":true,"call_id":"call-1","arguments":{"command":"ls"},"result":null,"is_error":false,"run":{"command":"ls","state":"running"}})",
       R"({"arguments":{"command":"ls"},"call_id":"call-1","detail":"{\n  \"command\": \"ls\"\n}","is_error":false,"is_running":true,"kind":"tool","name":"bash","result":null,"run":{"command":"ls","state":"running"},"summary":"Running bash…"})"},
      {"finished tool card", finished_bash_card(),
       R"({"kind":"tool","name":"bash","summary":"bash finished","detail":"a\nb","is_running":false,"call_id":"call-1","arguments":{"command":"ls"},"result":"a\nb","is_error":false,"description":"List files","run":{"session_id":"s-1","command":"ls","state":"exited","output":"a\nb","outcome":"Command exited with code 0"}})",
       R"({"arguments":{"command":"ls"},"call_id":"call-1","description":"List files","detail":"a\nb","is_error":false,"is_running":false,"kind":"tool","name":"bash","result":"a\nb","run":{"command":"ls","outcome":"Command exited with code 0","output":"a\nb","session_id":"s-1","state":"exited"},"summary":"bash finished"})"},
      {"shell permission card", shell_permission_card(),
       R"({"kind":"permission","plugin_id":"computer","plugin_name":"this Runner","tool":"bash","summary":"Run ls","arguments":null,"decision":"pending"})",
       R"({"arguments":null,"decision":"pending","kind":"permission","plugin_id":"computer","plugin_name":"this Runner","summary":"Run ls","tool":"bash"})"},
      {"sign-in card", device_code_sign_in_card(),
       R"({"kind":"permission","plugin_id":"p","plugin_name":"P","tool":"connect","summary":"Enter the code ABCD at https://x/device.","arguments":null,"decision":"allowed","link":"https://x/device","code":"ABCD"})",
       ""},
      {"handoff", HandoffBody{"bot-a", "bot-b", "please look"},
       R"({"kind":"handoff","from":"bot-a","to":"bot-b","reason":"please look"})",
       R"({"from":"bot-a","kind":"handoff","reason":"please look","to":"bot-b"})"},
      {"notice", NoticeBody{"Routine · Daily", std::nullopt}, R"({"kind":"notice","text":"Routine · Daily"})", ""},
      {"routine notice", NoticeBody{"Routine · Daily", "rt-1"},
       R"({"kind":"notice","text":"Routine · Daily","routine_id":"rt-1"})",
       R"({"kind":"notice","routine_id":"rt-1","text":"Routine · Daily"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    write_body_json(text, c.body);
    EXPECT_EQ(text, c.text);
    const json::Value value = write_body_value(c.body);
    // Only the printed comparison depends on the column being filled. The value is still read back
    // below for the rows without one.
    if (!c.value.empty()) { EXPECT_EQ(json::write_compact(value), c.value); }
    EXPECT_EQ(read_body_value(value).value(), c.body);
    for (auto mode : all_read_modes) {
      auto back = read_in_mode(mode, body_readers, c.text);
      ASSERT_TRUE(back.ok()) << read_mode_name(mode) << ": " << back.error().message();
      EXPECT_EQ(*back, c.body) << read_mode_name(mode);
    }
  }
}

// Pins members that the cards above do not set: the prompt and handed_over. The outcome is unset
// here and so is left out.
TEST(ChatRecordGolden, CommandRunAndAttachment) {
  CommandRun run;
  run.session_id = "s-1";
  run.command = "cat";
  run.state = std::string(run_state::waiting);
  run.prompt = "> ";
  run.handed_over = true;
  run.output = "x";
  std::string text;
  write_command_run_json(text, run);
  EXPECT_EQ(text, R"({"session_id":"s-1","command":"cat","state":"waiting","prompt":"> ","handed_over":true,"output":"x"})");
  EXPECT_EQ(json::write_compact(write_command_run_value(run)),
            R"({"command":"cat","handed_over":true,"output":"x","prompt":"> ","session_id":"s-1","state":"waiting"})");

  // A size of 0 is a real value and is written, while the unknown width and height are left out.
  const Attachment plain{"att-1", "notes.txt", "text/plain", 0, std::nullopt, std::nullopt};
  // Needed because the writers append: without it the attachment would follow the command run in
  // the same string.
  text.clear();
  write_attachment_json(text, plain);
  EXPECT_EQ(text, R"({"id":"att-1","name":"notes.txt","mime":"text/plain","size":0})");
  EXPECT_EQ(json::write_compact(write_attachment_value(plain)),
            R"({"id":"att-1","mime":"text/plain","name":"notes.txt","size":0})");
}

// The store finds the rows it must look at by these bytes of the stored text.
TEST(ChatRecordGolden, StoredTextHoldsTheBytesTheStoreSelectsBy) {
  // One message is used for all the checks and only its body is exchanged, so the bytes searched
  // for can come only from the card.
  Message card = minimal_message();
  card.body = finished_bash_card();
  // The match includes the colon and the brace with no space between them, so a change of spacing
  // or of the key would hide these rows from the store just as a missing run would.
  EXPECT_NE(message_json(card).find(R"("run":{)"), std::string::npos);
  card.body = device_code_sign_in_card();
  EXPECT_NE(message_json(card).find(R"("tool":"connect")"), std::string::npos);
  // Without a run the key must be gone altogether and not be written as null. The quotes are part
  // of the search, so is_running does not match it.
  ToolBody without_run = finished_bash_card();
  without_run.run.reset();
  card.body = without_run;
  EXPECT_EQ(message_json(card).find(R"("run")"), std::string::npos);
}

}  // namespace
}  // namespace zelto::chat
