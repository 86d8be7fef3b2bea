/*
 * Runs the agent loop on a test executor against providers that play back fixed replies, and
 * compares the events, the added messages, the hook calls and the requests sent with what each
 * script should give. A test builds a script, runs the loop to its end and only then reads what
 * the recorder, the provider, the tool and the hooks have kept. The event order is compared as
 * lists of names, put together from shared pieces for a turn. Limits, retries and cancellation are
 * tested on the loop's own clock, so elapsed time is compared exactly. The last tests check how
 * cache points move when messages are dropped or doubled on conversion.
 */
#include "agent/src/agent_loop/run.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "agent/src/agent_loop/entries.hpp"
#include "base/src/json/write.hpp"
#include "agent/src/agent_loop/message_positions.hpp"
#include "agent/src/messages/custom_kinds.hpp"
#include "agent/src/messages/reply_bounds.hpp"
#include "agent/src/request/event_stream.hpp"
#include "agent/src/tool/tool_results.hpp"
#include "agent/tests/support/fake_tool.hpp"
#include "agent/tests/support/loop_fixtures.hpp"
#include "agent/tests/support/loop_run.hpp"
#include "agent/tests/support/message_printers.hpp"
#include "agent/tests/support/scripted_replies.hpp"

namespace zelto::testing {
namespace {

using namespace agent;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;
using Replies = std::vector<std::vector<AssistantEvent>>;

// Joins the text parts in order and skips other kinds of content, so a result without text gives
// an empty string and not a failure.
std::string result_text(const ToolResultMessage& message) {
  std::string text;
  for (const ContentPart& part : message.content) {
    if (const auto* t = std::get_if<TextPart>(&part)) text += t->text.view();
  }
  return text;
}

// Only the last event is swapped, so the whole call has streamed before the reply fails. That is
// what lets a test show that a complete call in a failed reply is still not run.
std::vector<AssistantEvent> failing_tool_call_reply() {
  std::vector<AssistantEvent> events = tool_call_reply({{"c1", "T"}});
  events.back() = assistant_event::Error{StreamErrorReason::Error, "boom"};
  return events;
}

// Swaps the closing event for a Done with Length, so the text arrives whole and only the stop
// reason says that it was cut.
std::vector<AssistantEvent> length_text_reply() {
  std::vector<AssistantEvent> events = text_reply("cut");
  events.back() = assistant_event::Done{StopReason::Length, Usage{}};
  return events;
}

// One turn with a text reply, from the reply's start on. TurnStart is left out because injected
// user messages come between it and the reply, so each test adds it by hand.
const Names kTextTurn{"MessageStart assistant", "MessageUpdate assistant", "MessageUpdate assistant",
                      "MessageUpdate assistant", "MessageEnd assistant", "TurnEnd"};
// One turn with a single call of T that reports no progress; a tool that calls update() adds a
// ToolExecutionUpdate between the start and the end of its execution. The result message follows
// the end of the execution and still belongs to the same turn.
const Names kToolTurn{"MessageStart assistant", "MessageUpdate assistant", "MessageUpdate assistant",
                      "MessageUpdate assistant", "MessageEnd assistant", "ToolExecutionStart T",
                      "ToolExecutionEnd T", "MessageStart toolResult", "MessageEnd toolResult", "TurnEnd"};
// The events of one steering or follow-up message; a test repeats it once for each message.
const Names kInjected{"MessageStart user", "MessageEnd user"};

// Joins the pieces in the order given, so an expected sequence can mix the shared turns with names
// written out on the spot.
Names concat(std::initializer_list<Names> parts) {
  Names all;
  for (const Names& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The full sequence is written out here without the shared pieces, so a mistake in those pieces
// can't hide a change in the order of events.
TEST(AgentLoopRun, OnePromptAndOneToolCallGiveTheGoldenSequence) {
  TestLoop loop;
  auto provider = std::make_shared<ScriptedProvider>(Replies{tool_call_reply({{"c1", "T"}}), text_reply("done")});
  AgentContext context;
  auto tool = FakeTool::make({.name = "T", .body = [](FakeToolCall call) -> Task<ToolOutput> {
                                // This one progress report is the source of the single
                                // ToolExecutionUpdate in the expected list.
                                call.update("half way");
                                co_return tool_result_text("T ran");
                              }});
  context.tools.push_back(tool);
  EventRecorder recorder;
  AgentLoopConfig config = AgentLoopConfig(provider).with_on_event(recorder.on_event());
  std::vector<AgentMessage> prompts{user_text_message("please", loop.clock())};
  AgentLoopStart started = agent_loop(loop.executor(), prompts, std::move(context), std::move(config), CancellationToken());
  // The stream is read to its end first, and the run is joined for its messages further down.
  const std::vector<AgentEvent> events = loop.run(drain_events(started.events));
  const Names expected{"AgentStart",
                       "TurnStart",
                       "MessageStart user",
                       "MessageEnd user",
                       "MessageStart assistant",
                       "MessageUpdate assistant",
                       "MessageUpdate assistant",
                       "MessageUpdate assistant",
                       "MessageEnd assistant",
                       "ToolExecutionStart T",
                       "ToolExecutionUpdate T",
                       "ToolExecutionEnd T",
                       "MessageStart toolResult",
                       "MessageEnd toolResult",
                       "TurnEnd",
                       "TurnStart",
                       "MessageStart assistant",
                       "MessageUpdate assistant",
                       "MessageUpdate assistant",
                       "MessageUpdate assistant",
                       "MessageEnd assistant",
                       "TurnEnd",
                       "AgentEnd"};
  // The loop reports its events in two ways, through the stream and through the on_event callback,
  // and both must give the same order.
  EXPECT_EQ(event_names(events), expected);
  EXPECT_EQ(recorder.names(), expected);

  const std::vector<AgentMessage> added = loop.run(started.run.join());
  // The four are the prompt, the reply with the call, the tool's result and the final reply. The
  // prompt counts as added, so it comes first.
  ASSERT_EQ(added.size(), 4u);
  EXPECT_EQ(added[0], prompts[0]);
  EXPECT_EQ(result_text(std::get<ToolResultMessage>(added[2])), "T ran");
  EXPECT_EQ(assistant_text(std::get<AssistantMessage>(added[3])), "done");
  const auto turn_ends = events_of<agent_event::TurnEnd>(events);
  ASSERT_EQ(turn_ends.size(), 2u);
  // A turn's end carries the results of that turn only: one for the turn that called T, none for
  // the turn that answered with text.
  EXPECT_EQ(turn_ends[0].tool_results.size(), 1u);
  EXPECT_TRUE(turn_ends[1].tool_results.empty());
  EXPECT_EQ(events_of<agent_event::AgentEnd>(events).back().messages, added);
  // Every update shows the reply so far; the second request saw the result.
  const auto updates = events_of<agent_event::MessageUpdate>(events);
  // Each reply makes three updates, so 0 to 2 belong to the first reply and 3 to 5 to the second.
  // Index 4 is the second reply's middle update, where the text has arrived but the part has not
  // yet ended.
  EXPECT_EQ(std::get<AssistantMessage>(updates[4].message).content, (std::vector<AssistantPart>{TextPart{"done"}}));
  ASSERT_EQ(provider->call_count(), 2u);
  // The prompt, the reply with the call and the tool's result.
  EXPECT_EQ(provider->calls()[1].request.messages.size(), 3u);
  EXPECT_EQ(provider->calls()[0].request.tools.size(), 1u);
}

TEST(AgentLoopRun, ScriptedRunsEndByTheRules) {
  // One script and the run it must give. Fields left out of a case stay empty or false, which
  // means no steering, no follow-ups and a tool that doesn't ask to stop.
  struct Case {
    const char* name;
    Replies replies;
    std::vector<std::vector<AgentMessage>> steering;  // one list per poll
    std::vector<std::vector<AgentMessage>> follow_ups;
    bool terminate = false;           // the tool asks to terminate
    bool stop_after_first = false;    // stop_after_turn answers true
    Names expected;
    // How often the provider is asked. Several scripts hold a spare reply, such as "never", so a
    // loop that went on too long would show up here and in the names.
    std::size_t requests;
    std::size_t tool_runs;
  };
  // Takes the system clock because the table is built before a run, and so a test clock, exists.
  // The same message also serves as the follow-up.
  const AgentMessage steer = user_text_message("steer", system_clock());
  // The cases rank the reasons to go on or stop. A terminating tool ends the run after one
  // request, but with steering {{}, {steer}} the first poll finds nothing, the poll after the tool
  // turn finds the message, and a second turn runs in spite of the terminate. A reply cut at
  // Length without calls ends the run like a normal one, unless a follow-up is waiting. A failed
  // reply ends it at once, its call unrun.
  const std::vector<Case> cases = {
      {.name = "no Start from the provider",
       .replies = {without_start(text_reply("hi"))},
       .expected = {"AgentStart", "TurnStart", "MessageStart assistant", "MessageEnd assistant", "TurnEnd",
                    "AgentEnd"},
       .requests = 1,
       .tool_runs = 0},
      {.name = "an Error reply with a tool call",
       .replies = {failing_tool_call_reply()},
       .expected = concat({{"AgentStart", "TurnStart", "MessageStart assistant", "MessageUpdate assistant",
                            "MessageUpdate assistant", "MessageUpdate assistant", "MessageEnd assistant", "TurnEnd",
                            "AgentEnd"}}),
       .requests = 1,
       .tool_runs = 0},
      {.name = "Length without tool calls",
       .replies = {length_text_reply(), text_reply("never")},
       .expected = concat({{"AgentStart", "TurnStart"}, kTextTurn, {"AgentEnd"}}),
       .requests = 1,
       .tool_runs = 0},
      {.name = "Length without tool calls, then a follow-up",
       .replies = {length_text_reply(), text_reply("more")},
       .follow_ups = {{steer}},
       .expected = concat({{"AgentStart", "TurnStart"}, kTextTurn, {"TurnStart"}, kInjected, kTextTurn, {"AgentEnd"}}),
       .requests = 2,
       .tool_runs = 0},
      {.name = "every result terminates",
       .replies = {tool_call_reply({{"c1", "T"}}), text_reply("never")},
       .terminate = true,
       .expected = concat({{"AgentStart", "TurnStart"}, kToolTurn, {"AgentEnd"}}),
       .requests = 1,
       .tool_runs = 1},
      {.name = "every result terminates, but a steering message comes",
       .replies = {tool_call_reply({{"c1", "T"}}), text_reply("steered")},
       .steering = {{}, {steer}},
       .terminate = true,
       .expected = concat({{"AgentStart", "TurnStart"}, kToolTurn, {"TurnStart"}, kInjected, kTextTurn, {"AgentEnd"}}),
       .requests = 2,
       .tool_runs = 1},
      {.name = "stop after the first turn",
       .replies = {tool_call_reply({{"c1", "T"}}), text_reply("never")},
       .stop_after_first = true,
       .expected = concat({{"AgentStart", "TurnStart"}, kToolTurn, {"AgentEnd"}}),
       .requests = 1,
       .tool_runs = 1},
      {.name = "steering at the start",
       .replies = {text_reply("hi")},
       .steering = {{steer, steer}},
       .expected = concat({{"AgentStart", "TurnStart"}, kInjected, kInjected, kTextTurn, {"AgentEnd"}}),
       .requests = 1,
       .tool_runs = 0},
      {.name = "follow-ups start another turn",
       .replies = {text_reply("one"), text_reply("two")},
       .follow_ups = {{steer}},
       .expected = concat({{"AgentStart", "TurnStart"}, kTextTurn, {"TurnStart"}, kInjected, kTextTurn, {"AgentEnd"}}),
       .requests = 2,
       .tool_runs = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRun run(c.replies);
    // The flag is copied into the lambda. A coroutine lambda reads its captures from the lambda
    // object and not from its own frame, so that object has to stay alive while the body runs.
    auto tool = FakeTool::make({.name = "T", .body = [terminate = c.terminate](FakeToolCall) -> Task<ToolOutput> {
                                  ToolResult result = tool_result_text("T ran");
                                  result.terminate = terminate;
                                  co_return result;
                                }});
    run.context.tools.push_back(tool);
    // Each inner list answers one poll. Once the lists are used up a poll finds nothing, which is
    // how the follow-up cases come to an end after their second turn.
    run.hooks->steering.assign(c.steering.begin(), c.steering.end());
    run.hooks->follow_ups.assign(c.follow_ups.begin(), c.follow_ups.end());
    // Answers true on every call, so the run must already end at the first one.
    if (c.stop_after_first) run.hooks->stop = [](const TurnView&) { return true; };
    const std::vector<AgentMessage> added = run.run_ok();
    EXPECT_EQ(run.names(), c.expected);
    EXPECT_EQ(run.provider->call_count(), c.requests);
    EXPECT_EQ(tool->call_count(), c.tool_runs);
    EXPECT_EQ(events_of<agent_event::AgentEnd>(run.recorder.events()).at(0).messages, added);
    if (c.stop_after_first) {
      const Names log = run.hooks->log();
      // The single poll is the one at the start. A stop comes before the polls that would follow
      // the turn, so messages still waiting then are not taken by a run that is about to end.
      EXPECT_EQ(std::count(log.begin(), log.end(), "steering"), 1);
      EXPECT_EQ(log.back(), "stop_after_turn");
    }
  }
}

// The text of each part of a reply, thinking as "~" and its text.
std::vector<std::string> part_texts(const AssistantMessage& message) {
  std::vector<std::string> texts;
  for (const AssistantPart& part : message.content) {
    // Other kinds of part, such as tool calls, add nothing, so positions here match the reply's
    // part indexes only for replies made of text and thinking.
    if (const auto* text = std::get_if<TextPart>(&part)) texts.push_back(text->text.str());
    if (const auto* thinking = std::get_if<ThinkingPart>(&part)) texts.push_back("~" + thinking->thinking.str());
  }
  return texts;
}

// Writes a delta as its part's index and its text, so "1:~t" is the thinking "t" for part 1. Other
// events give an empty string, which the caller takes as "not a delta"; a delta with empty text
// would still give "0:".
std::string delta_text(const AssistantEvent& event) {
  if (const auto* text = std::get_if<assistant_event::TextDelta>(&event))
    return std::to_string(text->content_index) + ":" + text->delta.str();
  if (const auto* thinking = std::get_if<assistant_event::ThinkingDelta>(&event))
    return std::to_string(thinking->content_index) + ":~" + thinking->delta.str();
  return "";
}

// A provider whose whole reply is queued before the loop reads any of it,
// as a model far ahead of its reader leaves it.
class QueuedReplyProvider final : public Provider {
 public:
  explicit QueuedReplyProvider(std::vector<AssistantEvent> reply) : reply_(std::move(reply)) {}
  std::string_view provider_id() const override { return "queued"; }
  std::string_view model_id() const override { return "queued-model"; }
  bool supports_images() const override { return false; }
  std::shared_ptr<const models::RawModel> model_info() const override { return nullptr; }
  Task<AssistantEventStream> stream(StreamRequest, CancellationToken) const override {
    // The channel has room for the whole reply, so each try_send must succeed although nobody is
    // reading yet. The sender is gone when the coroutine ends, while the queued events wait in the
    // receiver for the loop.
    auto [sender, receiver] = channel<AssistantEvent>(reply_.size());
    for (AssistantEvent event : reply_) EXPECT_TRUE(sender.try_send(event));
    co_return event_stream_from_channel(std::move(receiver));
  }

 private:
  // Kept whole and copied from on each call of stream, which is const, so a second request would
  // get the same reply again.
  std::vector<AssistantEvent> reply_;
};

// Deltas of one piece queued in a row make one update, and every update
// still shows a prefix of each part of the reply it ends with.
TEST(AgentLoopRun, QueuedDeltasOfOnePieceMakeOneUpdateOfTheReplySoFar) {
  namespace ev = assistant_event;
  struct Case {
    const char* name;
    std::vector<AssistantEvent> middle;  // between the parts' starts and their ends
    std::vector<std::string> deltas;     // the updates' deltas
    std::vector<std::string> parts;      // the reply's parts
  };
  // In the second case five deltas make three updates: "a" and "b" join to "0:ab", the switch to
  // part 1 closes that run, "t" and "u" join to "1:~tu", and "c" starts anew as "0:c" although
  // part 0 was seen before. The parts still end as "abc" and "~tu". In the first case the thinking
  // part gets no delta and stays a bare "~".
  const Case cases[] = {
      {"one part's deltas join", {ev::TextDelta{0, "Hel"}, ev::TextDelta{0, "lo, "}, ev::TextDelta{0, "you"}},
       {"0:Hello, you"}, {"Hello, you", "~"}},
      {"another part's delta ends the run",
       {ev::TextDelta{0, "a"}, ev::TextDelta{0, "b"}, ev::ThinkingDelta{1, "t"}, ev::ThinkingDelta{1, "u"},
        ev::TextDelta{0, "c"}},
       {"0:ab", "1:~tu", "0:c"}, {"abc", "~tu"}},
      {"alternating parts join nothing",
       {ev::TextDelta{0, "a"}, ev::ThinkingDelta{1, "t"}, ev::TextDelta{0, "b"}, ev::ThinkingDelta{1, "u"}},
       {"0:a", "1:~t", "0:b", "1:~u"}, {"ab", "~tu"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both parts are opened before the deltas, so a case can send to index 0 or 1 in whatever
    // order it likes.
    std::vector<AssistantEvent> reply{ev::Start{}, ev::TextStart{0}, ev::ThinkingStart{1}};
    reply.insert(reply.end(), c.middle.begin(), c.middle.end());
    reply.push_back(ev::TextEnd{0});
    reply.push_back(ev::ThinkingEnd{1});
    reply.push_back(ev::Done{StopReason::Stop, Usage{}});
    TestLoop loop;
    EventRecorder recorder;
    AgentLoopStart started =
        agent_loop(loop.executor(), {user_text_message("go", loop.clock())}, AgentContext{},
                   AgentLoopConfig(std::make_shared<QueuedReplyProvider>(reply)).with_on_event(recorder.on_event()),
                   CancellationToken());
    (void)loop.run(drain_events(started.events));
    std::vector<AgentMessage> added = loop.run(started.run.join());
    // The prompt is among the added messages too; with it gone, the one message left must be the
    // reply.
    std::erase_if(added, [](const AgentMessage& message) { return !std::holds_alternative<AssistantMessage>(message); });
    ASSERT_EQ(added.size(), 1u);
    const std::vector<std::string> parts = part_texts(std::get<AssistantMessage>(added[0]));
    EXPECT_EQ(parts, c.parts);

    std::vector<std::string> deltas;
    std::vector<std::string> names;
    for (const AgentEvent& event : recorder.events()) {
      // The prompt raises MessageStart and MessageEnd as well, so only those that hold an
      // assistant message are counted.
      const auto* start = std::get_if<agent_event::MessageStart>(&event);
      if (start && std::holds_alternative<AssistantMessage>(start->message)) names.push_back("start");
      const auto* end = std::get_if<agent_event::MessageEnd>(&event);
      if (end && std::holds_alternative<AssistantMessage>(end->message)) names.push_back("end");
      const auto* update = std::get_if<agent_event::MessageUpdate>(&event);
      if (!update) continue;
      names.push_back("update");
      // Updates for the start or end of a part give an empty text and count only as an "update"
      // name.
      if (const std::string delta = delta_text(update->event); !delta.empty()) deltas.push_back(delta);
      const std::vector<std::string> shown = part_texts(std::get<AssistantMessage>(update->message));
      // An early update may show fewer parts than the final reply, but never more; the check also
      // keeps the index into parts below within its range.
      ASSERT_LE(shown.size(), parts.size());
      // Both sides carry the same "~" mark, so a prefix test works for thinking as well: "~t" is a
      // prefix of "~tu". An update that showed text from the wrong part or out of order would fail
      // here.
      for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_TRUE(parts[i].starts_with(shown[i])) << shown[i] << " of " << parts[i];
      }
    }
    EXPECT_EQ(deltas, c.deltas);
    // Start, the parts' two starts, the deltas, the two ends, then the end.
    std::vector<std::string> expected_names{"start"};
    // Counts joined deltas and not sent ones: the case with five deltas in three runs gives 2 + 3
    // + 2 = 7 updates.
    expected_names.insert(expected_names.end(), 2 + c.deltas.size() + 2, "update");
    expected_names.push_back("end");
    EXPECT_EQ(names, expected_names);
  }
}

// Four polls in two turns: at the start, after the first turn, again at the top of the second
// because the poll before it found nothing, and after the second turn. The follow-up poll comes
// last, when there is neither a call nor a steering message to go on with.
TEST(AgentLoopRun, SteeringIsPolledAtTheStartAfterEachTurnAndAgainAtAnEmptyTurnTop) {
  LoopRun run({tool_call_reply({{"c1", "T"}}), text_reply("done")});
  run.context.tools.push_back(FakeTool::make({.name = "T"}));
  run.run_ok();
  EXPECT_EQ(run.hooks->log(),
            (Names{"steering", "transform", "before T", "after T", "stop_after_turn", "steering",
                   "prepare_next_turn", "steering", "transform", "stop_after_turn", "steering", "follow_up"}));
}

// The same run with one poll fewer. The message found after the first turn is carried over
// prepare_next_turn into the second, so the top of that turn goes straight to transform.
TEST(AgentLoopRun, AFoundSteeringMessageIsNotPolledForAgainAtTheTurnTop) {
  LoopRun run({tool_call_reply({{"c1", "T"}}), text_reply("done")});
  run.context.tools.push_back(FakeTool::make({.name = "T"}));
  // The empty first list is for the poll at the start, so the message is found by the poll after
  // the first turn.
  run.hooks->steering = {{}, {user_text_message("steer", run.loop.clock())}};
  run.run_ok();
  EXPECT_EQ(run.hooks->log(),
            (Names{"steering", "transform", "before T", "after T", "stop_after_turn", "steering",
                   "prepare_next_turn", "transform", "stop_after_turn", "steering", "follow_up"}));
}

TEST(AgentLoopRun, CallsOfAReplyCutOffAtTheLimitAreAnsweredWithoutRunning) {
  // The first call's arguments break off inside a string and the second names a tool the context
  // doesn't have. Neither matters here: the stop reason alone decides that no call of this reply
  // is run.
  LoopRun run({tool_call_reply({{"c1", "T", R"({"path":"/a)"}, {"c2", "U"}}, "", StopReason::Length),
               text_reply("again")});
  auto tool = FakeTool::make({.name = "T"});
  run.context.tools.push_back(tool);
  const std::vector<AgentMessage> added = run.run_ok();
  // Two calls make six updates, three each. Every call still gets a start, an end and a result
  // message, in the order of the calls, and the loop then asks again so the model can repeat them.
  EXPECT_EQ(run.names(),
            concat({{"AgentStart", "TurnStart", "MessageStart assistant"},
                    Names(6, "MessageUpdate assistant"),
                    {"MessageEnd assistant", "ToolExecutionStart T", "ToolExecutionEnd T", "MessageStart toolResult",
                     "MessageEnd toolResult", "ToolExecutionStart U", "ToolExecutionEnd U",
                     "MessageStart toolResult", "MessageEnd toolResult", "TurnEnd", "TurnStart"},
                    kTextTurn,
                    {"AgentEnd"}}));
  EXPECT_EQ(tool->call_count(), 0u);
  // The hooks around a tool see nothing either, as they would otherwise judge arguments that may
  // be incomplete.
  EXPECT_TRUE(run.hooks->seen_before().empty());
  EXPECT_TRUE(run.hooks->seen_after().empty());
  EXPECT_EQ(run.provider->call_count(), 2u);
  ASSERT_EQ(added.size(), 4u);
  const auto& first = std::get<ToolResultMessage>(added[1]);
  EXPECT_EQ(result_text(first),
            "Tool call \"T\" was not executed: the response hit the output token limit, so its arguments may be "
            "truncated. Re-issue the tool call with complete arguments.");
  EXPECT_TRUE(first.is_error);
  EXPECT_EQ(std::get<ToolResultMessage>(added[2]).tool_name, "U");
  const auto ends = events_of<agent_event::ToolExecutionEnd>(run.recorder.events());
  ASSERT_EQ(ends.size(), 2u);
  // The event and the message must tell the same story: the event's result equals an error result
  // built from the message's text.
  EXPECT_EQ(ends[0].result, tool_error_result(result_text(first)));
}

// A hostile provider decides how much and how long it sends: the loop ends
// its request with the reply's own token either way.
TEST(AgentLoopRun, EndlessAndSilentRepliesEndTheirRequest) {
  // The script has no TextEnd and no Done, so nothing in the reply itself brings it to an end.
  std::vector<AssistantEvent> endless{assistant_event::Start{}, assistant_event::TextStart{0}};
  const std::string chunk(64 << 10, 'x');
  // Twice the limit in chunks of 64 KiB, so the limit is passed about halfway and the loop has to
  // stop with deltas still unread.
  for (std::size_t i = 0; i < 2 * kMaxReplyBytes / chunk.size(); ++i) {
    endless.push_back(assistant_event::TextDelta{0, chunk});
  }
  struct Case {
    const char* name;
    std::vector<AssistantEvent> reply;
    bool silent;
    std::string_view error;
    // The bytes of text the reply keeps. An endless reply is cut to exactly the limit and is not
    // thrown away.
    std::size_t text_size;
    // Cases that leave this out use the default limit; the last one sets 2 seconds, and its error
    // text has to name that number.
    std::chrono::seconds stall_limit = kReplyStallLimit;
  } cases[] = {
      {"endless text", endless, false, kReplyTooLongText, kMaxReplyBytes},
      {"nothing sent", text_reply("never"), true, kReplyStalledText, 0},
      {"nothing sent, a shorter limit", text_reply("never"), true,
       "The provider sent nothing for 2 seconds, so the reply was ended.", 0, std::chrono::seconds(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRun run({c.reply, text_reply("not asked")});
    run.stall_limit = c.stall_limit;
    // The provider is asked but sends nothing from its script, so the stall limit is the only
    // thing that can end the reply.
    if (c.silent) run.provider->hold();
    const Clock::TimePoint begun = run.loop.clock().now();
    const std::vector<AgentMessage> added = run.run_ok();
    ASSERT_EQ(added.size(), 1u);
    const auto& reply = std::get<AssistantMessage>(added[0]);
    EXPECT_EQ(reply.stop_reason, StopReason::Error);
    EXPECT_EQ(reply.error_message, SharedText(c.error));
    EXPECT_EQ(assistant_text(reply).size(), c.text_size);
    ASSERT_EQ(run.provider->call_count(), 1u);
    // The run itself is never cancelled in this test, so a cancelled token here means that the
    // loop ended this one request.
    EXPECT_TRUE(run.provider->calls()[0].token.is_cancelled());
    // The silent cases take exactly the stall limit on the test clock, and the endless one is
    // ended without any time passing.
    EXPECT_EQ(run.loop.clock().now() - begun, c.silent ? Clock::Duration(c.stall_limit) : Clock::Duration(0));
  }
}

// The first call nests 100000 arrays, the second has one byte more than the limit in a single
// string, and the third shows that modest nesting like [[1]] still passes. A refused call is
// answered with an error and doesn't keep its neighbour from running.
TEST(AgentLoopRun, ACallPastItsBoundsIsAnsweredWithTheRefusal) {
  const std::string deep = R"({"path":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  const std::string large = R"({"content":")" + std::string(kMaxToolArgumentBytes + 1, 'a') + R"("})";
  LoopRun run({tool_call_reply({{"c1", "T", deep}, {"c2", "T", large}, {"c3", "T", R"({"path":[[1]]})"}}),
               text_reply("done")});
  auto tool = FakeTool::make({.name = "T"});
  run.context.tools.push_back(tool);
  const std::vector<AgentMessage> added = run.run_ok();
  // The reply, three results in the order of the calls, and the final reply.
  ASSERT_EQ(added.size(), 5u);
  EXPECT_EQ(result_text(std::get<ToolResultMessage>(added[1])), kToolArgumentsTooDeepText);
  EXPECT_TRUE(std::get<ToolResultMessage>(added[1]).is_error);
  EXPECT_EQ(result_text(std::get<ToolResultMessage>(added[2])), kToolArgumentsTooLargeText);
  EXPECT_FALSE(std::get<ToolResultMessage>(added[3]).is_error);
  EXPECT_EQ(tool->call_count(), 1u);
}

// A provider that uses one call id twice in a reply and again in its next
// reply: every call runs once with an id of its own, and the provider is
// sent each call with its own result.
TEST(AgentLoopRun, ARepeatedCallIdGetsAnIdOfItsOwn) {
  // Four calls with two ids between them, told apart by n. The first keeps "toolu_x" and the
  // second becomes "toolu_x_2". In the next reply "toolu_x" finds both taken and becomes
  // "toolu_x_3", while the provider's own "toolu_x_2" clashes with an id the loop made up and
  // becomes "toolu_x_2_2".
  LoopRun run({tool_call_reply({{"toolu_x", "T", R"({"n":1})"}, {"toolu_x", "T", R"({"n":2})"}}),
               tool_call_reply({{"toolu_x", "T", R"({"n":3})"}, {"toolu_x_2", "T", R"({"n":4})"}}),
               text_reply("done")});
  auto tool = FakeTool::make({.name = "T", .body = [](FakeToolCall call) -> Task<ToolOutput> {
                                // The text holds the id and the arguments as the tool saw them, so
                                // a result filed under another call's id would show.
                                co_return tool_result_text(call.id + " ran " + json::write_compact(call.arguments));
                              }});
  run.context.tools.push_back(tool);
  const std::vector<AgentMessage> added = run.run_ok();
  std::vector<std::string> results;
  for (const AgentMessage& message : added) {
    if (const auto* result = std::get_if<ToolResultMessage>(&message))
      results.push_back(result->tool_call_id.str() + ": " + result_text(*result));
  }
  EXPECT_EQ(results, (std::vector<std::string>{"toolu_x: toolu_x ran {\"n\":1}", "toolu_x_2: toolu_x_2 ran {\"n\":2}",
                                               "toolu_x_3: toolu_x_3 ran {\"n\":3}",
                                               "toolu_x_2_2: toolu_x_2_2 ran {\"n\":4}"}));
  // The events must use the new ids as well, or a listener could not match an execution to its
  // call.
  std::vector<std::string> started;
  for (const auto& start : events_of<agent_event::ToolExecutionStart>(run.recorder.events()))
    started.push_back(start.tool_call_id.str());
  EXPECT_EQ(started, (std::vector<std::string>{"toolu_x", "toolu_x_2", "toolu_x_3", "toolu_x_2_2"}));
  // The conversation the next request is made from has each call beside
  // its own result.
  ASSERT_EQ(run.provider->call_count(), 3u);
  // Within a reply the calls come first and the results follow in the same order, so only the id
  // ties a result to its call. The stored call therefore has to carry the new id too.
  std::vector<std::string> sent;
  for (const AgentMessage& message : added) {
    if (const auto* reply = std::get_if<AssistantMessage>(&message)) {
      for (const AssistantPart& part : reply->content)
        if (const auto* call = std::get_if<ToolCall>(&part)) sent.push_back("call " + call->id.str());
    } else if (const auto* result = std::get_if<ToolResultMessage>(&message)) {
      sent.push_back("result " + result->tool_call_id.str());
    }
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"call toolu_x", "call toolu_x_2", "result toolu_x", "result toolu_x_2",
                                            "call toolu_x_3", "call toolu_x_2_2", "result toolu_x_3",
                                            "result toolu_x_2_2"}));
}

TEST(AgentLoopRun, FailedRepliesAreAskedForAgainWithGrowingDelays) {
  // A failure without content and with a retryable text, the kind of reply that may be asked for
  // again.
  const std::vector<AssistantEvent> failure = error_reply(kRetryableErrorText);
  LoopRun run({failure, failure, failure, text_reply("finally")});
  // Up to three retries, with a first wait of 1000 ms that doubles each time.
  run.retry = RetryPolicy{true, 3, 1000, std::nullopt};
  const Clock::TimePoint begun = run.loop.clock().now();
  const std::vector<AgentMessage> added = run.run_ok();

  const auto retries = events_of<agent_event::Retry>(run.recorder.events());
  ASSERT_EQ(retries.size(), 3u);
  const std::uint64_t delays[] = {1000, 2000, 4000};
  // Attempts count from 1, and the wait is 1000 ms times two to the power of attempt - 1: 1000,
  // 2000, 4000.
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(retries[i].attempt, i + 1);
    EXPECT_EQ(retries[i].delay_ms, delays[i]);
    EXPECT_EQ(retries[i].max_retries, 3u);
    EXPECT_EQ(retries[i].error_message, kRetryableErrorText);
  }
  // The three waits add up to 7000 ms, and nothing else takes time on the test clock.
  EXPECT_EQ(run.loop.clock().now() - begun, 7000ms);
  EXPECT_EQ(run.provider->call_count(), 4u);
  // The failed attempts left nothing behind.
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(assistant_text(std::get<AssistantMessage>(added[0])), "finally");
  // Each request carries the prompt alone, so no failed reply was sent back to the provider.
  for (const auto& call : run.provider->calls()) EXPECT_EQ(call.request.messages.size(), 1u);
  // A failed attempt shows its MessageStart and then a Retry, without a MessageEnd, and all four
  // attempts share one TurnStart. A listener must be ready for a started message that is replaced
  // in this way.
  EXPECT_EQ(run.names(),
            concat({{"AgentStart", "TurnStart", "MessageStart assistant", "Retry", "MessageStart assistant", "Retry",
                     "MessageStart assistant", "Retry"},
                    kTextTurn,
                    {"AgentEnd"}}));
}

TEST(AgentLoopRun, RetriesStopAtTheLimitAndNeverRepeatAReplyWithContent) {
  const std::vector<AssistantEvent> failure = error_reply(kRetryableErrorText);
  // Fails with the same retryable text as the other failure, so the content that came before it is
  // the only reason not to ask again.
  std::vector<AssistantEvent> partial = text_reply("half");
  partial.back() = assistant_event::Error{StreamErrorReason::Error, SharedText(kRetryableErrorText)};
  struct Case {
    const char* name;
    std::optional<RetryPolicy> policy;
    Replies replies;
    std::size_t requests;
  };
  // With three retries allowed, the fourth failure is final: 1 + 3 = 4 requests. Each script ends
  // in a good reply that must stay unused, so one retry too many would change both the count and
  // the stop reason.
  const Case cases[] = {
      {"fourth failure is final", RetryPolicy{true, 3, 1000, std::nullopt}, {failure, failure, failure, failure, text_reply("x")}, 4},
      {"no policy", std::nullopt, {failure, text_reply("x")}, 1},
      {"disabled policy", RetryPolicy{false, 3, 1000, 60000}, {failure, text_reply("x")}, 1},
      {"a reply with content", RetryPolicy{}, {partial, text_reply("x")}, 1},
      {"not retryable", RetryPolicy{}, {error_reply("401 Unauthorized: invalid key"), text_reply("x")}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRun run(c.replies);
    run.retry = c.policy;
    const std::vector<AgentMessage> added = run.run_ok();
    EXPECT_EQ(run.provider->call_count(), c.requests);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(std::get<AssistantMessage>(added[0]).stop_reason, StopReason::Error);
    const Names names = run.names();
    // The failure that is not retried is closed like a normal reply and kept among the added
    // messages, unlike those that a Retry replaces.
    EXPECT_EQ(Names(names.end() - 3, names.end()), (Names{"MessageEnd assistant", "TurnEnd", "AgentEnd"}));
  }
}

TEST(AgentLoopRun, CancellationDuringARetryWaitAbortsTheReply) {
  LoopRun run({error_reply(kRetryableErrorText), text_reply("never")});
  run.retry = RetryPolicy{};
  // Kept in a named local because the coroutine reaches its captures through the lambda object,
  // which must still be there when the sleep is over.
  auto canceller = [&]() -> Task<void> {
    co_await sleep_for(500ms);
    run.cancel.cancel();
  };
  // Started before the run, so the cancel falls 500 ms in, while the loop waits to ask again.
  run.loop.start(canceller());
  const std::vector<AgentMessage> added = run.run_ok();
  // The second MessageStart belongs to a reply that the loop makes itself: the provider was asked
  // only once, and the aborted reply closes the turn so that the events still pair up.
  EXPECT_EQ(run.names(), (Names{"AgentStart", "TurnStart", "MessageStart assistant", "Retry", "MessageStart assistant",
                                "MessageEnd assistant", "TurnEnd", "AgentEnd"}));
  ASSERT_EQ(added.size(), 1u);
  const auto& reply = std::get<AssistantMessage>(added[0]);
  EXPECT_EQ(reply.stop_reason, StopReason::Aborted);
  EXPECT_EQ(reply.error_message, SharedText("Request aborted"));
  EXPECT_EQ(run.provider->call_count(), 1u);
}

TEST(AgentLoopRun, ABotTurnConfigurationRunsCallsOneAtATimeAndRetries) {
  LoopRun run({error_reply(kRetryableErrorText), tool_call_reply({{"c1", "A"}, {"c2", "B"}}), text_reply("done")});
  run.context.tools.push_back(FakeTool::make({.name = "A"}));
  run.context.tools.push_back(FakeTool::make({.name = "B"}));
  // Nothing is put into this queue, so the polls for steering find no message and the turns follow
  // from the replies alone.
  auto steering = MessageQueue::create(QueueMode::All);
  const AgentLoopConfig config = bot_turn_config(run.provider, std::make_shared<BotTurnHooks>(steering),
                                                 run.recorder.on_event());
  // The receiver is moved into a scope that closes at once, so nobody reads the stream and it has
  // room for one event at most. The run must finish all the same, with the recorder's callback as
  // the only listener.
  auto [sender, receiver] = channel<AgentEvent>(1);
  { auto released = std::move(receiver); }
  AgentLoopOutcome outcome = run.loop.run(agent_loop_continue(run.context, config, sender, CancellationToken()));
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(run.provider->call_count(), 3u);
  // The whole execution of A, its result message included, comes before B starts, which is what
  // shows the calls run one at a time. No user message appears, because the run continues from its
  // context without a new prompt.
  EXPECT_EQ(run.names(),
            concat({{"AgentStart", "TurnStart", "MessageStart assistant", "Retry", "MessageStart assistant"},
                    Names(6, "MessageUpdate assistant"),
                    {"MessageEnd assistant", "ToolExecutionStart A", "ToolExecutionEnd A", "MessageStart toolResult",
                     "MessageEnd toolResult", "ToolExecutionStart B", "ToolExecutionEnd B",
                     "MessageStart toolResult", "MessageEnd toolResult", "TurnEnd", "TurnStart"},
                    kTextTurn,
                    {"AgentEnd"}}));
  // The test sets no retry policy of its own, so this delay comes from the bot configuration.
  EXPECT_EQ(events_of<agent_event::Retry>(run.recorder.events()).at(0).delay_ms, 1000u);
}

TEST(AgentLoopRun, CancellationDuringTheToolPhaseEndsWithOneMoreAbortedReply) {
  LoopRun run({tool_call_reply({{"c1", "T"}}), text_reply("never")});
  // The tool cancels the run from inside its own body and still returns a result, so the turn can
  // end in order, with the result stored beside its call.
  run.context.tools.push_back(FakeTool::make({.name = "T", .body = [](FakeToolCall call) -> Task<ToolOutput> {
                                                call.cancel.cancel();
                                                co_return tool_result_text("T stopped");
                                              }}));
  const std::vector<AgentMessage> added = run.run_ok();
  EXPECT_EQ(run.names(), concat({{"AgentStart", "TurnStart"}, kToolTurn,
                                 {"TurnStart", "MessageStart assistant", "MessageEnd assistant", "TurnEnd", "AgentEnd"}}));
  const Names log = run.hooks->log();
  // The log ends at transform: after the aborted reply there is no stop_after_turn and no further
  // poll.
  EXPECT_EQ(Names(log.end() - 4, log.end()), (Names{"steering", "prepare_next_turn", "steering", "transform"}));
  // The provider is asked a second time, but with a token that is already cancelled, so its
  // scripted "never" doesn't reach the reply.
  ASSERT_EQ(run.provider->call_count(), 2u);
  EXPECT_TRUE(run.provider->calls()[1].token.is_cancelled());
  const auto& last = std::get<AssistantMessage>(added.back());
  EXPECT_EQ(last.stop_reason, StopReason::Aborted);
  EXPECT_EQ(last.error_message, SharedText("Request aborted"));
}

TEST(AgentLoopRun, PrepareNextTurnReplacesTheContextAndTheProvider) {
  // Holds a single reply, so the second turn depends on the provider being replaced.
  LoopRun run({tool_call_reply({{"c1", "T"}})});
  run.context.tools.push_back(FakeTool::make({.name = "T"}));
  auto second = std::make_shared<ScriptedProvider>(Replies{text_reply("from the second")},
                                                   ScriptedProvider::Settings{.provider_id = "second"});
  AgentContext replacement;
  replacement.system_prompt = "compacted";
  replacement.messages.emplace_back(compaction_message(CompactionData{"summary", 10}, run.loop.clock()));
  replacement.messages.emplace_back(user_text_message("continue", run.loop.clock()));
  // Points behind both messages. Conversion leaves out the compaction message, so 2 becomes 1 in
  // the request.
  replacement.cache_points = {2};
  // Gives the loop a new context and a new provider between the turns. The new context has no
  // tools, and the next request must have none either.
  run.hooks->next_turn = [&](const TurnView&) { return std::optional<TurnUpdate>(TurnUpdate{replacement, second}); };
  const std::vector<AgentMessage> added = run.run_ok();

  ASSERT_EQ(second->call_count(), 1u);
  const StreamRequest request = second->calls()[0].request;
  EXPECT_EQ(request.system_prompt, "compacted");
  EXPECT_EQ(request.messages.size(), 1u);  // the custom message is left out
  EXPECT_TRUE(request.tools.empty());
  EXPECT_EQ(request.cache_points, (std::vector<std::uint64_t>{1}));
  // Replacing the context doesn't reset the list of added messages: the first turn's reply and
  // result stay in it.
  ASSERT_EQ(added.size(), 3u);  // reply, result, the second provider's reply
  EXPECT_EQ(std::get<AssistantMessage>(added[2]).provider, "second");
  EXPECT_EQ(run.provider->call_count(), 1u);
}

TEST(AgentLoopRun, CachePointsMoveOntoTheConvertedMessages) {
  TestLoop loop;
  const AgentMessage user = user_text_message("u", loop.clock());
  const AgentMessage custom = compaction_message(CompactionData{"s", 1}, loop.clock());
  const std::vector<AgentMessage> messages{user, custom, user, custom};
  NoHooks hooks;
  // Conversion through NoHooks leaves out custom messages, so a prefix can become shorter than it
  // was.
  const ConvertMessages convert = [&](std::span<const AgentMessage> prefix) { return hooks.convert_messages(prefix); };
  struct Case {
    std::vector<std::uint64_t> points;
    std::vector<std::uint64_t> expected;
  };
  // For user, custom, user, custom the prefixes of length 0 to 4 convert to 0, 1, 1, 2 and 2
  // messages. So {1, 2, 3} gives {1, 1, 2}, with the repeat kept, and in {5, 2} the 5 lies past
  // the four messages and is dropped, which leaves {1}.
  const Case cases[] = {{{0}, {0}}, {{1, 2, 3}, {1, 1, 2}}, {{4}, {2}}, {{5, 2}, {1}}, {{}, {}}};
  for (const Case& c : cases) {
    EXPECT_EQ(remap_message_positions(c.points, messages, convert), c.expected);
  }

  // Through a run: p above the count is skipped, p equal to it gives the
  // full converted length.
  LoopRun run({text_reply("hi")});
  run.context.messages = messages;
  run.context.messages.push_back(user);
  // Now there are five messages: 0 stays 0, 5 becomes 3, 6 is skipped and 3 becomes 2. The points
  // keep the order they were given in and are not sorted.
  run.context.cache_points = {0, 5, 6, 3};
  run.run_ok();
  EXPECT_EQ(run.provider->calls().at(0).request.cache_points, (std::vector<std::uint64_t>{0, 3, 2}));
}

// Hooks whose conversion takes each message alone: a custom message becomes
// two user messages and a user message "drop" none. `alone` says whether
// they tell the loop so.
class MessageByMessageHooks final : public AgentHooks {
 public:
  explicit MessageByMessageHooks(bool alone) : alone_(alone) {}
  // Lets the same conversion be announced to the loop as message by message or not, so that a test
  // can compare the two ways. A hook may answer true only if its result for a message doesn't
  // depend on the others.
  bool converts_each_message_alone() const override { return alone_; }
  std::vector<AgentMessage> convert_messages(std::span<const AgentMessage> messages) override {
    std::vector<AgentMessage> out;
    for (const AgentMessage& message : messages) {
      if (const auto* custom = std::get_if<CustomMessage>(&message)) {
        // The text depends on the message's kind alone, so converting the same message again gives
        // equal parts.
        for (std::string_view which : {"one of ", "two of "}) {
          UserMessage part;
          part.content.push_back(TextPart{SharedText(std::string(which) + std::string(custom->kind.view()))});
          out.push_back(std::move(part));
        }
      } else if (const auto* user = std::get_if<UserMessage>(&message);
                 user == nullptr || user->content.empty() ||
                 std::get<TextPart>(user->content.front()).text.view() != "drop") {
        // Kept are messages that aren't from the user, user messages without content, and those
        // whose first part isn't "drop". Emptiness is checked before front(), and the first part
        // has to be text, since std::get throws on another kind.
        out.push_back(message);
      }
    }
    return out;
  }

 private:
  bool alone_;
};

// A request converted message by message carries the same messages and
// cache points as one whose points are found by converting each prefix.
TEST(AgentLoopRun, ARequestConvertedMessageByMessageMatchesOneConvertedByPrefixes) {
  TestLoop loop;
  const AgentMessage user = user_text_message("u", loop.clock());
  const AgentMessage dropped = user_text_message("drop", loop.clock());
  const AgentMessage custom = compaction_message(CompactionData{"s", 1}, loop.clock());
  struct Case {
    std::string name;
    std::vector<AgentMessage> messages;
    std::vector<std::uint64_t> points;
  };
  // In "dropped and doubled" the prefixes of length 0 to 6 convert to 0, 1, 1, 3, 4, 6 and 6
  // messages, so the points {6, 2, 3, 0, 5, 4, 1} become {6, 1, 3, 0, 6, 4, 1}. The points are out
  // of order on purpose, since a single pass over the messages must still give them back in the
  // order asked for.
  const std::vector<Case> cases = {
      {"none", {}, {0, 1}},
      {"plain", {user, user, user}, {0, 1, 3}},
      {"dropped and doubled", {user, dropped, custom, user, custom, dropped}, {6, 2, 3, 0, 5, 4, 1}},
      {"past the end", {custom, user}, {3, 2, 9}},
      {"repeated", {dropped, custom, user}, {2, 2, 1}},
  };
  for (const Case& c : cases) {
    AgentContext context;
    context.messages = c.messages;
    context.cache_points = c.points;
    // Builds the request without running a loop. The two requests differ only in what the hooks
    // say about themselves, so a difference in the outcome comes from the way the points were
    // found.
    const auto request_with = [&](bool alone) {
      const AgentLoopConfig config = AgentLoopConfig(std::make_shared<QueuedReplyProvider>(text_reply("hi")))
                                         .with_hooks(std::make_shared<MessageByMessageHooks>(alone));
      return build_stream_request(context, c.messages, config);
    };
    const StreamRequest by_prefixes = request_with(false);
    const StreamRequest alone = request_with(true);
    // The request converted by prefixes is the yardstick, so no expected values are written out
    // for the cases.
    EXPECT_EQ(alone.messages, by_prefixes.messages) << c.name;
    EXPECT_EQ(alone.cache_points, by_prefixes.cache_points) << c.name;
  }
}

}  // namespace
}  // namespace zelto::testing
