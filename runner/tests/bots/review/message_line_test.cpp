/*
 * Pins how one chat message is turned into the lines a reviewer reads. Small builders make
 * messages of the kinds that need special fields, and a single table pairs each message with its
 * exact expected lines. A message can give one line, two when the user's decision follows a
 * request, or none when it has nothing to tell. User text stands bare after "User:", while the
 * words of bots are put in quotes, and long texts are cut with an ellipsis.
 */
#include "runner/src/bots/review/message_line.hpp"

#include <gtest/gtest.h>

#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace zelto::review {
namespace {

using testing::AppFixture;
using Lines = std::vector<std::string>;

// Starts from a text message by b1 and swaps its body for a tool body, so the author and ids are
// already filled in. Leaving out `run` gives a card described by its tool name and summary instead
// of a command.
chat::Message bot_tool(std::string name, std::string summary, std::optional<chat::CommandRun> run = std::nullopt,
                       json::Value arguments = nullptr) {
  chat::Message message = testing::bot_text("m", "c1", "b1", "", 1);
  chat::ToolBody tool;
  tool.name = std::move(name);
  tool.summary = std::move(summary);
  tool.arguments = std::move(arguments);
  tool.run = std::move(run);
  message.body = std::move(tool);
  return message;
}

// An empty `decision` stands for a run the user was never recorded as deciding on. State and
// decision are set apart because the wording depends on both.
chat::CommandRun run(std::string command, std::string state, std::optional<std::string> decision = std::nullopt) {
  chat::CommandRun r;
  r.command = std::move(command);
  r.state = std::move(state);
  r.decision = std::move(decision);
  return r;
}

// The summary has a double space and a line break on purpose: the expected line reads "Open an
// issue", so runs of whitespace must shrink to one space.
chat::Message permission(std::string decision, chat::Author author = chat::BotAuthor{"b1"}) {
  chat::Message message = testing::permission_card("m", "c1", "github", "create_issue", "Open  an\nissue", 1);
  message.author = std::move(author);
  std::get<chat::PermissionBody>(message.body).plugin_name = "GitHub";
  std::get<chat::PermissionBody>(message.body).decision = std::move(decision);
  return message;
}

chat::Message with_files(chat::Message message, std::size_t count) {
  // Works for text messages alone; std::get throws when the body is of another kind.
  auto& text = std::get<chat::TextBody>(message.body);
  for (std::size_t i = 0; i < count; ++i) text.attachments.push_back({"att-" + std::to_string(i), "f", "text/plain", 1});
  return message;
}

// Marks the message as still being written. Its text may stop in mid-word, and the table expects
// no line for it.
chat::Message streaming(chat::Message message) {
  message.state = chat::StreamingState{};
  return message;
}

TEST(DescribeMessageLine, EachKindOfMessage) {
  AppFixture f;
  f.add_bot(AppFixture::sample_bot("b1", "Ada"));
  f.add_bot(AppFixture::sample_bot("b2", "Bea"));
  chat::Message running_card = bot_tool("bash", "Running ls", run("ls", "running"));
  // This flag on the card is what silences it. A run in state "running" on a card without the flag
  // still gives "Ada ran (still running)".
  std::get<chat::ToolBody>(running_card.body).is_running = true;
  // The sender b-gone is not in the roster, so the line falls back to "A bot", while the receiver
  // b2 is found and named Bea.
  chat::Message gone_handoff = testing::handoff("m", "c1", "b-gone", "  look at the logs ", 1);
  std::get<chat::HandoffBody>(gone_handoff.body).to = "b2";
  // Used where the run has no command of its own: the line then takes the command from the tool's
  // arguments, with its double space shrunk. A command that is no string, like the 3 in a later
  // case, leaves the quotes empty.
  const json::Value command_argument(json::Object{{"command", json::Value("make  test")}});
  // Longer than the 300 characters kept of a command, so the expected line has 300 of them and an
  // ellipsis.
  const std::string long_command(400, 'x');

  struct Case {
    std::string name;
    chat::Message message;
    Lines expected;
  };
  // The long texts go one character over their limits: 1501 for a user's text, which keeps 1500,
  // and 801 for a bot's, which keeps 800. The line "User allowed it." comes from the decision,
  // where "always" counts as allowed; a run that is denied by its state alone gets the request
  // line and no second one.
  const Case cases[] = {
      {"user text", testing::user_text("m", "c1", "  hi  ", 1), {"User: hi"}},
      {"one file", with_files(testing::user_text("m", "c1", "see", 1), 1), {"User (with a file): see"}},
      {"two files", with_files(testing::user_text("m", "c1", "see", 1), 2), {"User (with 2 files): see"}},
      {"long user text", testing::user_text("m", "c1", std::string(1501, 'u'), 1),
       {"User: " + std::string(1500, 'u') + "…"}},
      {"handoff from a deleted bot", gone_handoff, {"A bot (a teammate bot) to Bea: \"look at the logs\""}},
      {"bot text", testing::bot_text("m", "c1", "b1", "Done.", 1), {"Ada: \"Done.\""}},
      {"long bot text", testing::bot_text("m", "c1", "b1", std::string(801, 'b'), 1),
       {"Ada: \"" + std::string(800, 'b') + "…\""}},
      {"deleted bot's text", testing::bot_text("m", "c1", "b-gone", "Hi", 1), {"A bot: \"Hi\""}},
      {"blank bot text", testing::bot_text("m", "c1", "b1", " \n ", 1), {}},
      {"unfinished bot text", streaming(testing::bot_text("m", "c1", "b1", "Hal", 1)), {}},
      {"permission allowed", permission("allowed"),
       {"Ada asked to use GitHub · create_issue: \"Open an issue\"", "User allowed it."}},
      {"permission denied", permission("denied"),
       {"Ada asked to use GitHub · create_issue: \"Open an issue\"", "User did not allow it."}},
      {"permission pending", permission("pending"), {"Ada asked to use GitHub · create_issue: \"Open an issue\""}},
      {"system permission card", permission("allowed", chat::SystemAuthor{}), {}},
      {"running tool card", running_card, {}},
      {"run allowed always", bot_tool("bash", "s", run("git  push", "exited", "always")),
       {"Ada asked to run: \"git push\"", "User allowed it."}},
      {"run denied by state", bot_tool("bash", "s", run("rm -rf x", "denied")), {"Ada asked to run: \"rm -rf x\""}},
      {"run expired", bot_tool("bash", "s", run("a", "expired")), {"Ada asked to run: \"a\""}},
      {"run dismissed", bot_tool("bash", "s", run("a", "dismissed")), {"Ada asked to run: \"a\""}},
      {"run running", bot_tool("bash", "s", run("npm start", "running")), {"Ada ran (still running): \"npm start\""}},
      {"run waiting", bot_tool("bash", "s", run("read x", "waiting")), {"Ada ran (still running): \"read x\""}},
      {"run exited", bot_tool("bash", "s", run("ls", "exited")), {"Ada ran: \"ls\""}},
      {"run checking", bot_tool("bash", "s", run("ls", "checking")), {"Ada ran: \"ls\""}},
      {"command from arguments", bot_tool("bash", "s", run("", "exited"), command_argument), {"Ada ran: \"make test\""}},
      {"no command at all", bot_tool("bash", "s", run("", "exited"), json::Value(json::Object{{"command", 3}})),
       {"Ada ran: \"\""}},
      {"long command", bot_tool("bash", "s", run(long_command, "exited")),
       {"Ada ran: \"" + std::string(300, 'x') + "…\""}},
      {"script", bot_tool("codemode", "Fetch  the\npages"), {"Ada ran a script: \"Fetch the pages\""}},
      {"other tool", bot_tool("read", "Read notes.txt"), {"Ada used read: \"Read notes.txt\""}},
      {"notice", testing::system_notice("m", "c1", "Routine started", 1, "rt-1"), {}},
  };
  // EXPECT lets the rest of the table run after a mismatch, and the case name tells which row
  // failed.
  for (const Case& c : cases) EXPECT_EQ(describe_message_line(f.app(), c.message), c.expected) << c.name;
}

}  // namespace
}  // namespace zelto::review
