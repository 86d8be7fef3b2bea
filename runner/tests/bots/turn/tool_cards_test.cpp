/*
 * Checks the cards a turn puts into the chat for its tool calls, from a call's first event to the
 * end of the turn. A scene holds an app and the progress of one turn; its helpers build agent
 * events and feed them through handle_agent_event, and the tests read back the stored messages,
 * the published events and the payloads sealed for the chat. A call has to be started before it is
 * updated or ended, because events without a card change nothing. Bash cards also have an entry in
 * the command-run registry, so several tests look at both places.
 */
#include "runner/src/bots/turn/tool_cards.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/records/chat/tool_body.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/state/command_runs/command_runs.hpp"
#include "runner/tests/support/live_command.hpp"
#include "runner/tests/support/streamed_reply.hpp"

namespace zelto::turn {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
namespace ae = agent::agent_event;

// The text must be valid JSON, since the result is dereferenced at once.
json::Value parse(std::string_view text) { return *json::parse(text); }

// Four tools have a label. Other names, bash and codemode among them, give nullopt and so do not
// count as labelled tools in a script's summary. std::less<> lets find() take the string_view
// without making a string of it.
ToolCatalogLabel test_catalog() {
  return [](std::string_view name) -> std::optional<std::string> {
    static const std::map<std::string, std::string, std::less<>> labels = {
        {"web_search", "Web search"}, {"read", "Files"}, {"memory_update", "Memory"}, {"message_bot", "Teammates"}};
    const auto found = labels.find(name);
    return found == labels.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
}

agent::ToolResult text_result(std::string_view text, json::Value details = nullptr) {
  agent::ToolResult result;
  result.content.push_back(agent::TextPart{agent::SharedText(text)});
  result.details = std::move(details);
  return result;
}

// Kept apart from the gtest fixture so that the table tests can build a fresh scene for each case,
// with cards and sessions of its own.
struct CardsScene {
  CardsScene() {
    f.give_machine_record();
    f.add_bot(AppFixture::sample_bot("b1", "Ada"));
    f.add_chat(AppFixture::sample_chat("c1", {"b1"}));
    // Throws away the events caused by the setup, so the tests see those of the turn alone.
    f.take_events();
    progress.emplace(TurnFacts{f.shared_app(), "j1", "c1", "b1", "m", 0, test_catalog()});
  }
  void handle(const agent::AgentEvent& event) {
    handle_agent_event(*progress, event);
    // Moves the clock on after each event, so no two events handled here fall on the same instant.
    f.clock().advance(1ms);
  }
  void start(std::string_view id, std::string_view name, std::string_view arguments) {
    handle(ae::ToolExecutionStart{agent::SharedText(id), agent::SharedText(name), parse(arguments)});
  }
  void end(std::string_view id, std::string_view name, agent::ToolResult result, bool is_error = false) {
    handle(ae::ToolExecutionEnd{agent::SharedText(id), agent::SharedText(name), std::move(result), is_error});
  }
  // Fixed to codemode, the tool whose updates change a card; the test of another tool's update
  // builds its event by hand.
  void update(std::string_view id, std::string_view details) {
    agent::ToolResult partial;
    partial.details = parse(details);
    handle(ae::ToolExecutionUpdate{agent::SharedText(id), agent::SharedText("codemode"), json::Value(json::Object{}),
                                   partial});
  }
  // Searches the turn's own cards first and then the latest 100 stored messages, since the end of
  // the turn empties the list. In both cases the message is read anew from the transcript, so
  // tests see what was stored. Of several cards with one call id in the turn it returns the first.
  // The second search expects a chat of tool messages, as std::get throws on another body.
  chat::Message card(std::string_view call_id) {
    for (const TurnCard& c : progress->cards) {
      if (c.call_id == call_id) return *roster::read_transcript_message(f.app(), "c1", c.message_id);
    }
    for (const chat::Message& m : roster::page_messages(f.app(), "c1", std::nullopt, 100).messages) {
      const auto& body = std::get<chat::ToolBody>(m.body);
      if (body.call_id == call_id) return *roster::read_transcript_message(f.app(), "c1", m.id);
    }
    ADD_FAILURE() << "no card " << call_id;
    return {};
  }
  // The reference points into the message passed in. With a temporary, as in body_of(card("x")),
  // use it within the same expression or copy the body; to keep a reference, hold the message in a
  // variable first.
  const chat::ToolBody& body_of(const chat::Message& message) { return std::get<chat::ToolBody>(message.body); }
  std::vector<std::string> ops() {
    std::vector<std::string> out;
    for (const auto& call : f.sealer().calls_for("chat")) out.push_back(call.plaintext);
    return out;
  }

  // Whether the command-run registry holds the call's card.
  bool registered(std::string_view call_id) {
    return command_runs::command_card_id(f.app(), "c1", call_id).has_value();
  }

  AppFixture f;
  testing::TestLoop loop;
  // Optional because the turn is set up after its bot and chat are stored. As the last member it
  // is destroyed before the app.
  std::optional<TurnProgress> progress;
};

struct CardsTest : ::testing::Test, CardsScene {};

TEST_F(CardsTest, ABashCardStartsWithItsRunAndIsPublishedAsItsSyncCopy) {
  // Longer than the 8000 characters the run keeps of a command, so the cut is visible below.
  const std::string long_command(9000, 'x');
  start("call1", "bash",
        R"({"command":")" + long_command + R"(","description":"List the files\nand more"})");
  const chat::Message message = card("call1");
  const chat::ToolBody& body = body_of(message);
  EXPECT_EQ(message.state, chat::MessageState(chat::StreamingState{}));
  EXPECT_EQ(body.name, "bash");
  EXPECT_EQ(body.summary, "Running bash…");
  EXPECT_TRUE(body.is_running);
  EXPECT_EQ(body.call_id, "call1");
  // Inside the raw string \n is a JSON escape, so the description has two lines, and the card
  // keeps the first.
  EXPECT_EQ(body.description, "List the files");
  EXPECT_FALSE(body.result);
  ASSERT_TRUE(body.run);
  EXPECT_EQ(body.run->command, std::string(8000, 'x'));
  EXPECT_EQ(body.run->state, "running");
  EXPECT_FALSE(body.run->handed_over);
  // The stored card keeps its arguments, also as the indented text in detail. The copy sent out
  // has null in their place.
  EXPECT_EQ(body.detail, json::write_pretty(body.arguments));
  EXPECT_EQ(command_runs::command_card_id(f.app(), "c1", "call1"), message.id);
  EXPECT_EQ(progress->tools_used, std::vector<std::string>{"bash"});
  // Stored without its own publish; the sync copy goes out instead.
  const auto sent = ops();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(R"("arguments":null)"), std::string::npos);
  EXPECT_EQ(sent[0].find(long_command), std::string::npos);
  EXPECT_EQ(f.take_event_names(), std::vector<std::string>{"message.added"});
}

TEST_F(CardsTest, StartFieldsByTool) {
  struct Case {
    std::string_view tool;
    std::string arguments;
    std::string summary;
    std::optional<std::string> description;
    std::optional<std::string> target;
    bool registered;   // the registry holds the card for the command run the call starts
    bool handed_over;  // the waiting session s1 went to the user
  };
  // Longer than the 80 characters a card keeps; the expected text is 80 of them and an ellipsis.
  const std::string long_description(100, 'd');
  // Odd arguments still give a card: a command that is a number starts a run all the same, and a
  // blank bot id just leaves the target empty. Ids are trimmed before use. The three bash_output
  // cases differ in the wait: 5 seconds hands the waiting session over, while 0 or no value leaves
  // it with the bot.
  const Case cases[] = {
      {"bash", R"({"command":"ls","description":")" + long_description + R"("})", "Running bash…",
       std::string(80, 'd') + "…", std::nullopt, true, false},
      {"bash", R"({"command":7})", "Running bash…", std::nullopt, std::nullopt, true, false},
      {"codemode", R"({"code":"1"})", "Running a script…", std::nullopt, std::nullopt, false, false},
      {"message_bot", R"({"bot_id":"  b2 ","text":"hi"})", "Running message_bot…", std::nullopt, "b2", false, false},
      {"message_bot", R"({"bot_id":"  "})", "Running message_bot…", std::nullopt, std::nullopt, false, false},
      {"bash_output", R"({"session_id":" s1 ","wait_seconds":5})", "Running bash_output…", std::nullopt,
       std::nullopt, false, true},
      {"bash_output", R"({"session_id":"s1","wait_seconds":0})", "Running bash_output…", std::nullopt,
       std::nullopt, false, false},
      {"bash_output", R"({"session_id":"s1"})", "Running bash_output…", std::nullopt, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    CardsScene t;
    // A session of the chat's bot that has been waiting for input.
    const testing::LiveCommand waiting = testing::start_live_command(t.f, t.loop.executor(), "c1", "b1", "w", "s1");
    // The output stops in the middle of a line and then two seconds pass, which stages a session
    // that asks for input. This has to happen before the call starts, as the start is what may
    // hand it over.
    waiting.session->add_output("Name: ");
    t.f.clock().advance(2s);
    t.start("id", c.tool, c.arguments);
    const chat::ToolBody body = t.body_of(t.card("id"));
    EXPECT_EQ(body.summary, c.summary) << c.tool << c.arguments;
    EXPECT_EQ(body.description, c.description) << c.tool << c.arguments;
    EXPECT_EQ(body.target_bot_id, c.target) << c.tool << c.arguments;
    // The run belongs to bash cards alone; a bash_output call gets none, although it concerns a
    // command.
    EXPECT_EQ(body.run.has_value(), c.tool == "bash") << c.tool << c.arguments;
    EXPECT_EQ(t.registered("id"), c.registered) << c.tool << c.arguments;
    EXPECT_EQ(testing::stored_run(t.f, waiting)->handed_over, c.handed_over) << c.tool << c.arguments;
  }
}

TEST_F(CardsTest, EndSummaries) {
  struct Case {
    std::string_view name;
    std::string_view tool;
    agent::ToolResult result;
    bool is_error;
    std::string summary;
    std::string result_text;
  };
  // The cases fix an order of choice: a failure comes first, then the summary in the details, then
  // the trimmed first line of the result, and "finished" when there is no text. A message in the
  // details takes the place of the result text itself, so it shows up in both columns. Scripts
  // have wording of their own.
  const Case cases[] = {
      {"details summary wins", "grep", text_result("first line\nsecond", parse(R"({"summary":"Found 3"})")), false,
       "Found 3", "first line\nsecond"},
      {"an error fails whatever the summary", "grep", text_result("x", parse(R"({"summary":"Found 3"})")), true,
       "grep failed", "x"},
      {"the first line of the result", "grep", text_result("  hit one  \nhit two"), false, "hit one",
       "  hit one  \nhit two"},
      {"an empty result has finished", "read", text_result(""), false, "read finished", ""},
      {"details message is the result", "write", text_result("ignored", parse(R"({"message":"Wrote a.txt"})")),
       false, "Wrote a.txt", "Wrote a.txt"},
      {"a script with no labelled tool", "codemode", text_result("42", parse(R"({"calls":[{"name":"bash","status":"ok"}]})")),
       false, "Ran a script", "42"},
      {"a failed script", "codemode", text_result("boom"), true, "The script failed", "boom"},
      {"a script with three labelled tools", "codemode",
       text_result("", parse(R"({"calls":[{"name":"read","status":"ok"},{"name":"web_search","status":"error"},)"
                             R"({"name":"memory_update","status":"ok"},{"name":"read","status":"ok"}]})")),
       false, "Used Files and 2 more", ""},
  };
  // The last case traced: read, web_search, memory_update and read again give Files, Web search
  // and Memory, each once, hence "Used Files and 2 more". The web search counts although it
  // failed.
  for (const Case& c : cases) {
    CardsScene t;
    t.start("id", c.tool, "{}");
    t.end("id", c.tool, c.result, c.is_error);
    const chat::Message message = t.card("id");
    const chat::ToolBody& body = t.body_of(message);
    EXPECT_EQ(body.summary, c.summary) << c.name;
    EXPECT_EQ(body.result, c.result_text) << c.name;
    // At the end the result text takes over detail, which held the arguments while a bash card was
    // running.
    EXPECT_EQ(body.detail, c.result_text) << c.name;
    EXPECT_FALSE(body.is_running) << c.name;
    EXPECT_EQ(body.is_error, c.is_error) << c.name;
    EXPECT_EQ(message.state, chat::MessageState(chat::CompleteState{})) << c.name;
  }
  // A script's labels join the tools used, after its own name.
  CardsScene t;
  t.start("id", "codemode", "{}");
  t.end("id", "codemode",
        text_result("", parse(R"({"calls":[{"name":"read","status":"ok"},{"name":"web_search","status":"running"}]})")));
  // The web search was still marked as running when the script ended, so its label is left out.
  EXPECT_EQ(t.progress->tools_used, (std::vector<std::string>{"codemode", "Files"}));
}

TEST_F(CardsTest, ABashCardEndsThroughTheRegistry) {
  start("call1", "bash", R"({"command":"ls"})");
  end("call1", "bash", text_result("a.txt\nb.txt"));
  const chat::Message finished = card("call1");
  EXPECT_EQ(body_of(finished).summary, "a.txt");
  EXPECT_EQ(body_of(finished).result, "a.txt\nb.txt");
  EXPECT_FALSE(body_of(finished).is_error);
  EXPECT_FALSE(body_of(finished).is_running);
  // The end event alone takes the run from "running" to "exited"; this test starts no live command
  // behind it.
  EXPECT_EQ(body_of(finished).run->state, "exited");
  // Stored complete, so the bot's later turns see the command and its output.
  EXPECT_EQ(finished.state, chat::MessageState(chat::CompleteState{}));
}

TEST_F(CardsTest, AScriptCardFollowsItsCalls) {
  start("s1", "codemode", R"({"code":"..."})");
  // Drops the event of the card's creation, so the next look finds the update's alone.
  f.take_event_names();
  update("s1", R"({"calls":[{"name":"web_search","status":"running"}]})");
  EXPECT_EQ(body_of(card("s1")).summary, "Using Web search…");
  EXPECT_EQ(f.take_event_names(), std::vector<std::string>{"message.updated"});
  // The same description and command store nothing.
  update("s1", R"({"calls":[{"name":"web_search","status":"ok"}]})");
  // The call went from running to ok, but its label is still "Web search", so there is nothing new
  // to write or publish.
  EXPECT_TRUE(f.take_event_names().empty());
  update("s1", R"({"calls":[{"name":"web_search","status":"ok"},{"name":"bash","status":"running","description":"Build it\nnow"}]})");
  const chat::ToolBody running = body_of(card("s1"));
  // A command after the labelled call takes over the summary, while description still holds the
  // label "Web search". Only the first line of the command's description is used.
  EXPECT_EQ(running.summary, "Running command: Build it…");
  EXPECT_EQ(running.description, "Web search");
  EXPECT_EQ(running.script_command, "Build it");
  // A queued call gives neither a label nor a command, so the summary falls back to the one the
  // card started with.
  update("s1", R"({"calls":[{"name":"bash","status":"queued"}]})");
  EXPECT_EQ(body_of(card("s1")).summary, "Running a script…");
  // Another tool's updates change nothing.
  start("r1", "read", "{}");
  f.take_event_names();
  handle(ae::ToolExecutionUpdate{agent::SharedText("r1"), agent::SharedText("read"), json::Value(json::Object{}),
                                 text_result("partial")});
  EXPECT_TRUE(f.take_event_names().empty());
  // Finishing clears the progress fields the result no longer names.
  end("s1", "codemode", text_result("done", parse(R"({"calls":[{"name":"web_search","status":"ok"}]})")));
  const chat::ToolBody done = body_of(card("s1"));
  EXPECT_EQ(done.summary, "Used Web search");
  EXPECT_EQ(done.description, "Web search");
  EXPECT_FALSE(done.script_command);
}

TEST(ScriptCards, Summaries) {
  EXPECT_EQ(script_summary({}, false), "Ran a script");
  EXPECT_EQ(script_summary({}, true), "The script failed");
  // Once a label is known the failure flag no longer shows in the text; the card says what was
  // used.
  EXPECT_EQ(script_summary({"A"}, true), "Used A");
  EXPECT_EQ(script_summary({"A", "B"}, false), "Used A and B");
  EXPECT_EQ(script_summary({"A", "B", "C"}, false), "Used A and 2 more");
  const ToolCatalogLabel catalog = test_catalog();
  // A "calls" value that is no array is read as having no calls.
  EXPECT_FALSE(latest_call_label(catalog, parse(R"({"calls":"nope"})")));
  // The later call has no status and is passed over, so the search goes back to read and gives
  // "Files".
  EXPECT_EQ(latest_call_label(catalog, parse(R"({"calls":[{"name":"read","status":"ok"},{"name":"web_search"}]})")),
            "Files");
  // A labelled call after the command ends the walk.
  EXPECT_FALSE(latest_command_description(
      catalog, parse(R"({"calls":[{"name":"bash","status":"ok","description":"x"},{"name":"read","status":"ok"}]})")));
  // Two read calls give one label, the call still running is left out, and the 7, being no object,
  // is skipped.
  EXPECT_EQ(script_tool_labels(catalog, parse(R"({"calls":[{"name":"read","status":"ok"},{"name":"read","status":"error"},)"
                                              R"({"name":"web_search","status":"running"},7]})")),
            std::vector<std::string>{"Files"});
  EXPECT_EQ(requested_session_id(parse(R"({"session_id":" s "})")), "s");
  EXPECT_FALSE(requested_session_id(parse(R"({"session_id":3})")));
}

TEST_F(CardsTest, WebCards) {
  // Web calls arrive as part of the streamed reply and not as tool execution events, so this
  // helper produces their events and sends them through handle().
  testing::StreamedReply reply([&](const agent::AgentEvent& event) { handle(event); });
  reply.start();
  reply.server_tool_start("w1", "web_fetch", "https://example.org");
  reply.server_tool_start("w2", "web_search", "zelto");
  EXPECT_EQ(body_of(card("w1")).summary, "Reading the web…");
  EXPECT_EQ(body_of(card("w2")).summary, "Searching the web…");
  EXPECT_EQ(body_of(card("w2")).arguments, parse(R"({"detail":"zelto"})"));
  // The end brings a fuller text than the start: "zelto" becomes "zelto docs", and both detail and
  // arguments must take the new one. The result text serves as summary and result.
  reply.server_tool_end("w2", "web_search", "zelto docs", "5 results");
  const chat::Message done = card("w2");
  const chat::ToolBody& body = body_of(done);
  EXPECT_EQ(body.summary, "5 results");
  EXPECT_EQ(body.result, "5 results");
  EXPECT_EQ(body.detail, "zelto docs");
  EXPECT_EQ(body.arguments, parse(R"({"detail":"zelto docs"})"));
  EXPECT_FALSE(body.is_running);
  EXPECT_EQ(done.state, chat::MessageState(chat::CompleteState{}));
  // Unlike calls made with start(), these web calls leave no name in the turn's list of tools.
  EXPECT_TRUE(progress->tools_used.empty());
}

// A provider may give two of its web calls one id, in one reply or the
// next: each end finishes a card of its own, in order.
TEST_F(CardsTest, WebCardsOfOneIdEachFinish) {
  testing::StreamedReply reply([&](const agent::AgentEvent& event) { handle(event); });
  reply.start();
  reply.server_tool_start("w", "web_search", "first");
  // Both cards are open under one id now. The first end has to go to the older card, and the
  // second to the one still running.
  reply.server_tool_start("w", "web_search", "second");
  reply.server_tool_end("w", "web_search", "first", "3 results");
  reply.server_tool_end("w", "web_search", "second", "5 results");
  // Both earlier cards are finished by now, so the same id has to open a third card and not revive
  // one of them.
  reply.server_tool_start("w", "web_fetch", "https://example.org");
  reply.server_tool_end("w", "web_fetch", "https://example.org", "Read the page");
  // Finished cards stay in the list until the turn ends, in the order they were started, so index
  // i is the i-th call. card() would not do here, since it returns the first card of an id.
  ASSERT_EQ(progress->cards.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"first", "3 results"}, {"second", "5 results"}, {"https://example.org", "Read the page"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const auto message = roster::read_transcript_message(f.app(), "c1", progress->cards[i].message_id);
    ASSERT_TRUE(message.has_value());
    const chat::ToolBody& body = body_of(*message);
    EXPECT_EQ(body.detail, expected[i].first);
    EXPECT_EQ(body.summary, expected[i].second);
    EXPECT_FALSE(body.is_running);
    EXPECT_EQ(message->state, chat::MessageState(chat::CompleteState{}));
  }
}

TEST_F(CardsTest, TheTurnsEndStopsRunningCardsAndHandsSessionsOver) {
  start("a", "read", "{}");
  end("a", "read", text_result("content"));
  start("b", "grep", "{}");
  start("c", "bash", R"({"command":"sleep 100"})");
  // A finished card still stored streaming, as earlier versions left them.
  start("d", "ls", "{}");
  chat::Message left = card("d");
  // Makes the two markers disagree: the body says that the tool is done, while the message's state
  // is still streaming.
  std::get<chat::ToolBody>(left.body).is_running = false;
  ASSERT_TRUE(roster::store_message(f.app(), left, false).ok());
  // A session the bot left running in the chat, and one of another bot.
  const testing::LiveCommand live = testing::start_live_command(f, loop.executor(), "c1", "b1", "live", "s-live");
  const testing::LiveCommand others = testing::start_live_command(f, loop.executor(), "c1", "b2", "others", "s-b2");
  // Events of calls without a card change nothing.
  end("zzz", "grep", text_result("x"));
  // Empties the turn's list, so from here on card() finds the messages through the stored page.
  finish_turn_messages(*progress);
  EXPECT_TRUE(progress->cards.empty());
  EXPECT_EQ(body_of(card("a")).summary, "content");
  // One plain tool and one command, both cut off in the middle, must end up looking the same in
  // the chat.
  for (std::string_view id : {"b", "c"}) {
    const chat::Message stopped = card(id);
    EXPECT_EQ(body_of(stopped).summary, "Stopped") << id;
    EXPECT_FALSE(body_of(stopped).is_running) << id;
    EXPECT_EQ(stopped.state, chat::MessageState(chat::CompleteState{})) << id;
  }
  EXPECT_EQ(card("d").state, chat::MessageState(chat::CompleteState{}));
  // This card was no longer running, so its state is completed but its summary is not turned into
  // "Stopped".
  EXPECT_EQ(body_of(card("d")).summary, "Running ls\u2026");
  EXPECT_TRUE(testing::stored_run(f, live)->handed_over);
  // Sharing the chat is not enough: the session belongs to b2 and the turn to b1, so it stays with
  // its bot.
  EXPECT_FALSE(testing::stored_run(f, others)->handed_over);
  // The registry closed the command that never started.
  ASSERT_TRUE(body_of(card("c")).run);
  EXPECT_EQ(body_of(card("c")).run->state, "stopped");
}

}  // namespace
}  // namespace zelto::turn
