/*
 * Checks how the events of a streamed reply become chat messages: how much of a growing text may
 * be shown, which text is a pass that stays hidden, and what is stored, announced and counted as
 * the reply goes on, ends, fails or is cut off. A scene feeds the events to a turn's progress,
 * either directly or through the listener on a runtime worker, and reads the results back from the
 * store, the event queue and the sealer. Time moves only when the scene or a test advances the
 * clock, which decides whether a sentence may be shown yet.
 */
#include "runner/src/bots/turn/turn_progress.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/src/base/async/blocking.hpp"
#include "base/tests/support/shared_runtime.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/bots/turn/streamed_text.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/records/chat/text_body.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/src/state/jobs/turn_registry.hpp"
#include "runner/src/state/jobs/unfinished_replies.hpp"
#include "runner/src/state/store/begun_turns.hpp"
#include "runner/tests/support/job_events.hpp"
#include "runner/tests/support/live_command.hpp"
#include "runner/tests/support/sample_messages.hpp"
#include "runner/tests/support/streamed_reply.hpp"

namespace zelto::turn {
namespace {

using namespace std::chrono_literals;
using agent::StopReason;
using testing::AppFixture;

constexpr std::string_view kNoText = "";

// ---- The publish boundary -------------------------------------------------

TEST(PublishBoundary, ParagraphsAtOnceSentencesAfterAPause) {
  // `published_len` and `expected` are byte offsets into the text, and `since` is the time the
  // sentence rule is measured against. No value means that nothing more may be shown.
  struct Case {
    std::string_view name;
    std::string text;
    std::size_t published_len;
    Clock::Duration since;
    std::optional<std::size_t> expected;
  };
  // A blank line allows all before it at once: in "A\n\nB\n\nC" the last break starts at byte 4. A
  // sentence needs 1.5 s and a mark with white space after it, so "3.5" and a closing "Done." give
  // nothing. Offsets count UTF-8 bytes: two ideographs and their full stop take 3 bytes each,
  // which makes 9. A published length inside a character or past the end gives no boundary instead
  // of an error.
  const Case cases[] = {
      {"paragraph at once", "One.\n\nTwo", 0, 0ms, 4},
      {"the last paragraph", "A\n\nB\n\nC", 0, 0ms, 4},
      {"a break at the published length is not past it", "A\n\nB", 1, 0ms, std::nullopt},
      {"a break one past it", "A\n\n\nB", 1, 0ms, 2},
      {"sentence too soon", "One. Two", 0, 1499ms, std::nullopt},
      {"sentence after 1.5 s", "One. Two", 0, 1500ms, 4},
      {"the last sentence", "One. Two! Three? x", 0, 2s, 16},
      {"a point between digits", "It is 3.5", 0, 2s, std::nullopt},
      {"punctuation at the end waits", "Done.", 0, 2s, std::nullopt},
      {"ideographic full stop", "\u4f60\u597d\u3002 x", 0, 2s, 9},
      {"fullwidth marks", "a\uff01\u3000b\uff1f\u2028", 0, 2s, 11},
      {"no-break space counts", "a.\u00a0b", 0, 2s, 2},
      {"line separator counts", "a?\u2028b", 0, 2s, 2},
      {"a zero-width space does not", "a.\u200bb", 0, 2s, std::nullopt},
      {"a sentence before the published length", "One. Two", 5, 2s, std::nullopt},
      {"not a character boundary", "\u00e9. x", 1, 2s, std::nullopt},
      {"past the end", "ab", 3, 2s, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(publish_boundary(c.text, c.published_len, c.since), c.expected) << c.name;
  }
}

// The scan keeps what it learned from earlier calls, so it has to be asked at each step of one
// growing text, with a new scan for each text. The plain function, which starts afresh, supplies
// the right answer.
TEST(PublishBoundary, TheScanOfAGrowingTextAnswersLikeAFreshSearch) {
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 random(7);
  // Several boundaries form only where two pieces meet, such as "." followed by " " or two single
  // "\n". A scan that looked at the newest piece alone would miss them.
  const std::string_view pieces[] = {"a", " ", ".", "\n", "\n\n", "3.5", "\u3002", "\u00a0", "?", "\u00e9", "! "};
  for (int round = 0; round < 200; ++round) {
    PublishScan scan;
    std::string text;
    std::size_t published = 0;
    for (int step = 0; step < 60; ++step) {
      text += pieces[random() % std::size(pieces)];
      // 2 s lets sentences count and 100 ms only paragraphs. Switching between them makes a
      // sentence that was refused as too early come up again later.
      const Clock::Duration since = (random() % 3 == 0) ? 2s : 100ms;
      const auto fresh = publish_boundary(text, published, since);
      ASSERT_EQ(scan.boundary(text, published, since), fresh) << "round " << round << " text " << text;
      // About half of the boundaries found are left unpublished, so the scan must also answer when
      // the text has grown past a boundary that was not used.
      if (fresh && random() % 2 == 0) published = *fresh;
    }
  }
}

// Case, spaces and punctuation are ignored, and the letters and digits left must spell exactly
// "pass". A digit counts, so "pass 1" is ordinary text.
TEST(PassText, LettersAndDigitsSpellPass) {
  for (std::string_view text : {"pass", "PASS.", "**Pass**", "PASS.\n\n", " p-a-s-s "}) {
    EXPECT_TRUE(is_pass_text(text)) << text;
  }
  for (std::string_view text : {"", "pas", "passed", "pass 1", "p\u00e4ss", "I pass"}) {
    EXPECT_FALSE(is_pass_text(text)) << text;
  }
  // The guard gets the whole text so far each time and holds while it can still turn out to be a
  // pass, even at "*", before any letter. "**PaSs**" is held to its end; the letters of " no"
  // break it.
  PassPrefixGuard guard;
  std::string growing;
  for (std::string_view piece : {"*", "*P", "a", "S", "s", "*", "*"}) {
    growing += piece;
    EXPECT_TRUE(guard.holds(growing)) << growing;
  }
  growing += " no";
  EXPECT_FALSE(guard.holds(growing));
  // The next text does not continue the last one, so the guard is reset before it is asked again.
  guard.reset();
  EXPECT_FALSE(guard.holds("Hi"));
}

// ---- The listener --------------------------------------------------------

struct ListenerScene {
  // With `through_listener` each event goes the turn's way, through the
  // listener on a runtime worker (where a store call stops the test binary);
  // else straight to handle_agent_event.
  explicit ListenerScene(bool through_listener = false) : through_listener(through_listener) {
    f.give_machine_record();
    f.add_bot(AppFixture::sample_bot("b1", "Ada"));
    f.add_chat(AppFixture::sample_chat("c1", {"b1"}));
    // Throws away the events of the setup, so that a test sees only those its own script causes.
    f.take_events();
    // Both progresses stand for the same job, but only one gets the events, as `through_listener`
    // decides. `outcome()` reads that one.
    progress.emplace(TurnFacts{f.shared_app(), "j1", "c1", "b1", "test-model", 200000, {}});
    shared = new_turn_progress(TurnFacts{f.shared_app(), "j1", "c1", "b1", "test-model", 200000, {}});
  }

  void handle(const agent::AgentEvent& event) {
    if (through_listener) {
      testing::shared_runtime().block_on(on_agent_event(shared, event));
    } else {
      handle_agent_event(*progress, event);
    }
    // One millisecond per event is far below the 1.5 s a sentence needs, so a script shows
    // sentences only if it advances the clock itself.
    f.clock().advance(1ms);
  }
  // The progress the events went to.
  TurnProgress outcome() const { return through_listener ? shared->copy() : *progress; }

  // "state:text" of every text message of the chat, oldest first.
  std::vector<std::string> messages() {
    // A failed message carries its error in brackets, as in "failed(cut):cut". Bodies other than
    // text are skipped, and one page of 100 messages is read, far more than a script stores.
    std::vector<std::string> out;
    for (const chat::Message& message : roster::page_messages(f.app(), "c1", std::nullopt, 100).messages) {
      const auto* text = std::get_if<chat::TextBody>(&message.body);
      if (text == nullptr) continue;
      std::string line(chat::message_state_kind(message.state));
      if (const auto* failed = std::get_if<chat::FailedState>(&message.state)) line += "(" + failed->error + ")";
      out.push_back(line + ":" + text->text);
    }
    return out;
  }
  // The message and usage events, without the unread bookkeeping.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (std::string& name : f.take_event_names()) {
      if (name != "roster.changed") out.push_back(std::move(name));
    }
    return out;
  }
  // Counts one sealing for each time a message is sent out, so the first showing and a later
  // update make two.
  std::size_t publishes() { return f.sealer().calls_for("chat").size(); }

  // Declared before the two progresses, which hold the app, so that they are destroyed first.
  AppFixture f;
  bool through_listener = false;
  std::optional<TurnProgress> progress;
  SharedTurnProgress shared;
};

// The scene is built with its default here, so `handle` goes straight to handle_agent_event; a
// test that wants the listener makes its own.
struct ListenerTest : ::testing::Test, ListenerScene {};

agent::Usage tokens(std::uint64_t input, std::uint64_t output) {
  agent::Usage usage;
  usage.input = input;
  usage.output = output;
  return usage;
}

TEST_F(ListenerTest, EventScripts) {
  // `messages`, `events` and `publishes` are compared in full, so a surplus store or event fails a
  // case just as a missing one does. An `error` also means that the turn is marked as failed.
  struct Case {
    std::string_view name;
    std::function<void(testing::StreamedReply&, ListenerScene&)> script;
    std::vector<std::string> messages;
    std::vector<std::string> events;
    std::size_t publishes;
    bool replied;
    std::optional<std::string> error;
  };
  using R = testing::StreamedReply;
  using T = ListenerScene;
  const Case cases[] = {
      {"two paragraphs stream the first at its blank line",
       [](R& r, T&) {
         r.start();
         r.text("First para");
         r.text(".  \n\nSec");
         r.text("ond.");
         // The tokens are counted before the message is completed, which is why "chat.usage"
         // stands between the added and the updated event.
         r.end(StopReason::Stop, tokens(10, 5));
       },
       {"complete:First para.  \n\nSecond."},
       {"message.added", "chat.usage", "message.updated"},
       2,
       true,
       std::nullopt},
      {"a sentence shows after 1.5 s, 3.5 is none",
       [](R& r, T& t) {
         r.start();
         r.text("It is 3.5");
         // After 2 s a sentence may be shown, but "3.5x" has no white space after its point. Only
         // " now. And" brings an end, and everything up to "now." appears. The second pause shows
         // nothing, as no later sentence is finished.
         t.f.clock().advance(2s);
         r.text("x");
         r.text(" now. And");
         t.f.clock().advance(2s);
         r.text(" more");
       },
       {"streaming:It is 3.5x now."},
       {"message.added"},
       1,
       false,
       std::nullopt},
      {"no sentence within 1.5 s",
       [](R& r, T&) {
         r.start();
         // There is a sentence end after "Done.", but only a few milliseconds have passed. As the
         // reply never ends either, nothing is stored.
         r.text("Done. More");
         r.text(" and more. Yes");
       },
       {},
       {},
       0,
       false,
       std::nullopt},
      {"PASS typed letter by letter shows nothing",
       [](R& r, T&) {
         r.start();
         // The closing blank line would show a paragraph at once if the text were not held back as
         // a pass. Its tokens are counted all the same.
         for (std::string_view piece : {"P", "A", "S", "S", ".", "\n\n"}) r.text(piece);
         r.end(StopReason::Stop, tokens(3, 1));
       },
       {},
       {"chat.usage"},
       0,
       false,
       std::nullopt},
      {"markup around a pass",
       [](R& r, T&) {
         r.start();
         r.text("**Pass**\n\n");
         r.end();
       },
       {},
       {},
       0,
       false,
       std::nullopt},
      {"text, a tool call and more text make two messages",
       [](R& r, T&) {
         r.start();
         r.text("Before");
         // The tool call divides the reply, and each text part becomes a message of its own.
         // Neither part was shown while it grew, so both are added already complete and no update
         // follows.
         r.tool_call("call1", "ls");
         r.text("After");
         r.end(StopReason::ToolUse);
       },
       {"complete:Before", "complete:After"},
       {"message.added", "message.added"},
       2,
       true,
       std::nullopt},
      {"empty parts store nothing",
       [](R& r, T&) {
         r.start();
         r.new_text_part();
         // A part of nothing but spaces is treated like an empty one: no message, no event.
         r.text("  ");
         r.tool_call("call1", "ls");
         r.text("x");
         r.end();
       },
       {"complete:x"},
       {"message.added"},
       1,
       true,
       std::nullopt},
      {"an error after text keeps the text, failed",
       [](R& r, T&) {
         r.start();
         r.text("Partial\n\nanswer ");
         // The failed message keeps the text that had not been shown yet, without its trailing
         // space. The 10 and 5 tokens given here cause no usage event.
         r.end(StopReason::Error, tokens(10, 5), "overloaded");
       },
       {"failed(overloaded):Partial\n\nanswer"},
       {"message.added", "message.updated"},
       2,
       false,
       "overloaded"},
      {"an error with no text shows the default error",
       [](R& r, T&) {
         r.start();
         // With no text to keep, the error itself becomes the message's text, and a default stands
         // in when the provider gave none.
         r.end(StopReason::Error);
       },
       {"failed(The provider returned an error):The provider returned an error"},
       {"message.added"},
       1,
       false,
       "The provider returned an error"},
      {"an error after a tool call completes the earlier part",
       [](R& r, T&) {
         r.start();
         r.text("Looking");
         r.tool_call("call1", "ls");
         r.new_text_part();
         // The turn fails but still counts as having replied, because "Looking" was completed
         // before the error. The empty part after the tool call takes the error as its text.
         r.end(StopReason::Error, {}, "cut");
       },
       {"complete:Looking", "failed(cut):cut"},
       {"message.added", "message.added"},
       2,
       true,
       "cut"},
      {"an aborted reply completes and counts no usage",
       [](R& r, T&) {
         r.start();
         r.text("Half");
         // An abort is not a failure: the text is completed, the error text given here is dropped,
         // and the tokens are not counted.
         r.end(StopReason::Aborted, tokens(10, 5), "Request was aborted");
       },
       {"complete:Half"},
       {"message.added"},
       1,
       true,
       std::nullopt},
      {"zero usage is not counted, a length stop is",
       [](R& r, T&) {
         r.start();
         r.text("a");
         // No tokens are given here, so no usage event follows. In the second reply the 7 output
         // tokens are enough for one, though the input is 0.
         r.end(StopReason::Stop);
         r.start();
         r.text("b");
         r.end(StopReason::Length, tokens(0, 7));
       },
       {"complete:a", "complete:b"},
       {"message.added", "chat.usage", "message.added"},
       2,
       true,
       std::nullopt},
      {"a new reply leaves the shown text complete",
       [](R& r, T&) {
         r.start();
         r.text("One\n\nTw");
         // A start without an end before it closes the message on show with just the text shown:
         // "One" stays and the unpublished "Tw" is lost. That makes three publishes: "One" added,
         // "One" completed and "Other".
         r.start();
         r.text("Other");
         r.end();
       },
       {"complete:One", "complete:Other"},
       {"message.added", "message.updated", "message.added"},
       3,
       true,
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Both ways must give the same result. Each run gets its own scene, as the store, the clock
    // and the progress keep what a script did.
    for (const bool through_listener : {false, true}) {
      const std::string name = std::string(c.name) + (through_listener ? ", through the listener" : "");
      ListenerScene t(through_listener);
      t.f.clock().advance(1s);
      testing::StreamedReply reply([&](const agent::AgentEvent& event) { t.handle(event); });
      c.script(reply, t);
      EXPECT_EQ(t.messages(), c.messages) << name;
      EXPECT_EQ(t.events(), c.events) << name;
      EXPECT_EQ(t.publishes(), c.publishes) << name;
      const TurnProgress outcome = t.outcome();
      EXPECT_EQ(outcome.replied, c.replied) << name;
      EXPECT_EQ(outcome.error, c.error) << name;
      EXPECT_EQ(outcome.failed, c.error.has_value()) << name;
    }
  }
}

TEST_F(ListenerTest, ACompletedMessageCarriesItsCompletionTimeAndTheLastReply) {
  testing::StreamedReply reply([&](const agent::AgentEvent& event) { handle(event); });
  reply.start();
  // The blank line stores the message at once. Its end five seconds later must move `created_at`
  // on and keep it a single message.
  reply.text("Hello there.\n\n");
  const double shown_at = f.clock().wall_seconds();
  f.clock().advance(5s);
  reply.text("More");
  reply.end();
  const auto stored = roster::page_messages(f.app(), "c1", std::nullopt, 10).messages;
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_GE(stored[0].created_at, shown_at + 5);
  EXPECT_EQ(stored[0].author, chat::Author(chat::BotAuthor{"b1"}));
  EXPECT_EQ(progress->last_reply, "Hello there.\n\nMore");
}

TEST_F(ListenerTest, ThinkingAndRetriesAreTheLiveTurnsActivityAndStoreNothing) {
  // The job is tracked first so that the turn is a live one, and the job events so far are taken
  // away to leave only those of the script.
  jobs::track_job(f.app(), jobs::TrackedJob{"j1", "c1", "b1", std::nullopt, std::nullopt, {}});
  testing::take_job_events(f);
  testing::StreamedReply reply([&](const agent::AgentEvent& event) { handle(event); });
  handle(agent::agent_event::AgentStart{});
  handle(agent::agent_event::Retry{agent::SharedText("overloaded"), 2000, 1, 3});
  reply.start();
  reply.thinking("hmm");
  EXPECT_EQ(testing::take_job_events(f),
            (std::vector<std::string>{
                R"({"event":"job.retry","data":{"chat_id":"c1","bot_id":"b1","attempt":1,"max_attempts":3,)"
                R"("delay_ms":2000,"error":"overloaded"}})",
                R"({"event":"job.thinking","data":{"chat_id":"c1","bot_id":"b1"}})"}));
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(ListenerTest, ASteeringMessageIsPromotedOnceARequestCarryingItStarts) {
  const chat::Message user = testing::user_text("u1", "c1", "Wait", 10);
  EXPECT_TRUE(roster::store_message(f.app(), user, false).ok());
  f.take_events();
  handle(agent::agent_event::MessageEnd{
      agent::CustomMessage{agent::SharedText("zelto_steering"), chat::write_message_value(user), 0}});
  // Taken in, but no model has seen it yet.
  EXPECT_FALSE(roster::read_transcript_message(f.app(), "c1", "u1")->promoted_at);
  // The start of a reply stands for a request to the model. Until then the message only waits in
  // the progress.
  testing::StreamedReply reply([&](const agent::AgentEvent& event) { handle(event); });
  reply.start();
  EXPECT_TRUE(roster::read_transcript_message(f.app(), "c1", "u1")->promoted_at);

  // A turn stopped before its request leaves the message to its own job.
  const chat::Message late = testing::user_text("u3", "c1", "Are you there?", 12);
  ASSERT_TRUE(roster::store_message(f.app(), late, false).ok());
  handle(agent::agent_event::MessageEnd{
      agent::CustomMessage{agent::SharedText("zelto_steering"), chat::write_message_value(late), 0}});
  // This reply is already marked as aborted when it starts, so no request went out. The waiting
  // message is dropped from `unsent_steering` without being promoted; otherwise the next real
  // start would promote it.
  agent::AssistantMessage aborted;
  aborted.stop_reason = agent::StopReason::Aborted;
  handle(agent::agent_event::MessageStart{agent::AgentMessage(aborted)});
  handle(agent::agent_event::MessageEnd{agent::AgentMessage(aborted)});
  EXPECT_FALSE(roster::read_transcript_message(f.app(), "c1", "u3")->promoted_at);
  EXPECT_TRUE(progress->unsent_steering.empty());
  // Unreadable data, or another kind, changes nothing.
  const chat::Message other = testing::user_text("u2", "c1", "Stop", 11);
  EXPECT_TRUE(roster::store_message(f.app(), other, false).ok());
  handle(agent::agent_event::MessageEnd{
      agent::CustomMessage{agent::SharedText("zelto_steering"), json::Value("not a message"), 0}});
  handle(agent::agent_event::MessageEnd{
      agent::CustomMessage{agent::SharedText("note"), chat::write_message_value(other), 0}});
  reply.start();
  EXPECT_FALSE(roster::read_transcript_message(f.app(), "c1", "u2")->promoted_at);
}

// The writes of a reply that asks for no tool may be the turn's last, so the
// turn's note as begun goes in their transaction; a reply that asks for a
// tool leaves it, and a request after the note went (steering goes on with
// the turn) notes the turn again.
TEST_F(ListenerTest, AReplyThatMayEndTheTurnTakesItsBegunNoteWithIt) {
  jobs::note_turn_begun(f.app(), "j1", "c1", "b1");
  // A failed read and a missing note would both give false, so the read is checked on its own.
  const auto noted = [&] {
    const auto turns = store::list_begun_turns(f.app().store);
    EXPECT_TRUE(turns.ok());
    return turns.ok() && turns->size() == 1 && turns->front().job_id == "j1";
  };
  testing::StreamedReply reply([&](const agent::AgentEvent& event) { handle(event); });
  reply.start();
  reply.text("Looking.");
  reply.end(StopReason::ToolUse);
  EXPECT_TRUE(noted()) << "a reply that asks for a tool";
  reply.start();
  reply.text("Done.");
  reply.end();
  EXPECT_FALSE(noted()) << "the turn's last reply";
  EXPECT_TRUE(outcome().end_noted);
  // The next start writes the note again and clears `end_noted`, so the turn is not taken as
  // finished while it goes on.
  reply.start();
  EXPECT_TRUE(noted()) << "a request after the last reply";
  EXPECT_FALSE(outcome().end_noted);
}

TEST_F(ListenerTest, FinishingLeavesNothingStreamingAndHandsTheBotsSessionsOver) {
  testing::TestLoop loop;
  const testing::LiveCommand left = testing::start_live_command(f, loop.executor(), "c1", "b1", "left", "s-left");
  testing::StreamedReply reply([&](const agent::AgentEvent& event) { handle(event); });
  reply.start();
  // No end event follows, so finishing keeps only what was shown, the first paragraph. The rest is
  // dropped, and `replied` stays false although a complete message is left.
  reply.text("A paragraph.\n\nand then the turn was cancel");
  finish_turn_messages(*progress);
  EXPECT_EQ(messages(), std::vector<std::string>{"complete:A paragraph."});
  EXPECT_FALSE(progress->replied);
  ASSERT_TRUE(testing::stored_run(f, left));
  EXPECT_TRUE(testing::stored_run(f, left)->handed_over);
}

TEST_F(ListenerTest, TheListenerAppliesEventsThroughItsLock) {
  testing::TestLoop loop;
  // This progress hides the scene's own of the same name but uses the same app, so `messages()`
  // still sees what it stores.
  SharedTurnProgress shared = new_turn_progress(TurnFacts{f.shared_app(), "j1", "c1", "b1", "m", 0, {}});
  const auto listener = turn_listener(shared);
  testing::StreamedReply reply([&](const agent::AgentEvent& event) { loop.run((*listener)(event)); });
  reply.start();
  reply.text("Hi");
  reply.end();
  EXPECT_TRUE(shared->with_lock([](TurnProgress& p) { return p.replied; }));
  EXPECT_EQ(messages(), std::vector<std::string>{"complete:Hi"});
}

// A streamed delta that moves no shown text makes no store call, so the
// listener applies it on the worker: a busy blocking pool does not hold up
// the stream. The deltas that show text still reach the store, in order.
TEST_F(ListenerTest, DeltasThatShowNothingNewAreAppliedWhileTheBlockingPoolIsBusy) {
  testing::TestLoop loop;
  // With a single thread allowed, one blocked job is enough to fill the pool.
  set_blocking_thread_limit(loop.context(), 1);
  std::promise<void> release;
  // What is ready runs; nothing waits for the busy pool.
  const auto run_ready = [&] {
    // A context that ran out of work stays stopped until it is restarted. `poll` then runs only
    // handlers that are ready and returns, where `run` would wait for the blocked job.
    loop.context().restart();
    loop.context().poll();
  };
  JoinHandle<void> busy = loop.start(run_blocking([released = release.get_future().share()] { released.wait(); }));
  run_ready();

  SharedTurnProgress shared = new_turn_progress(TurnFacts{f.shared_app(), "j1", "c1", "b1", "m", 0, {}});
  bool pool_busy = true;
  std::vector<JoinHandle<void>> applied;
  // While the pool is busy each event is started and its handle kept, as running it to the end
  // could hang the test. Afterwards events are run to their end one by one.
  testing::StreamedReply reply([&](const agent::AgentEvent& event) {
    if (!pool_busy) {
      loop.run(on_agent_event(shared, event));
      return;
    }
    applied.push_back(loop.start(on_agent_event(shared, event)));
    run_ready();
  });
  reply.start();
  reply.text("Hello");
  reply.text(", wor");
  // "Hello, world. And" holds a finished sentence, but the clock has not moved at all here, so it
  // may not be shown and no store call is needed.
  reply.text("ld. And");
  // `all_of` is true for an empty list, so the next check would prove nothing without this one.
  ASSERT_FALSE(applied.empty());
  EXPECT_TRUE(std::ranges::all_of(applied, [](const JoinHandle<void>& handle) { return handle.is_finished(); }));
  EXPECT_TRUE(messages().empty());

  // The pool is freed and the handles are joined before the next event, so that nothing started
  // earlier can overlap with the deltas that reach the store.
  release.set_value();
  loop.run(busy.join());
  for (JoinHandle<void>& handle : applied) loop.run(handle.join());
  pool_busy = false;
  // The blank line shows the paragraph without any pause, so this is the first delta that needs
  // the store, and the pool with it.
  reply.text(" more.\n\nNext");
  EXPECT_EQ(messages(), std::vector<std::string>{"streaming:Hello, world. And more."});
  reply.end();
  EXPECT_EQ(messages(), std::vector<std::string>{"complete:Hello, world. And more.\n\nNext"});
}

}  // namespace
}  // namespace zelto::turn
