/*
 * Checks how replies still streaming are closed as failed in two situations: at start, for those
 * an earlier process left behind, and at quit, for the turns running now. The moment
 * `command_runs` opened divides the two, since messages and begun turns dated before it belong to
 * an earlier process. At start the streaming replies are failed first, then begun turns with no
 * failed reply get one of their own. At quit the registry of running turns decides which tokens to
 * cancel and which replies to close. Bots run by another runner are left alone in both.
 */
#include "runner/src/state/jobs/unfinished_replies.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "runner/src/state/jobs/turn_registry.hpp"
#include "runner/src/state/store/begun_turns.hpp"
#include "runner/src/state/store/message_reads.hpp"
#include "runner/src/state/records/chat/text_body.hpp"
#include "runner/tests/support/command_run_fixture.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace zelto::jobs {
namespace {

struct UnfinishedReplies : ::testing::Test {
  testing::CommandRunFixture f;

  // Chat c2 mixes bots of this device with "far", whose runner is another one. Ownership therefore
  // has to be judged by bot, not by chat.
  void SetUp() override {
    roster::Bot far = testing::AppFixture::sample_bot("far");
    far.runner_id = "another-runner";
    f.fixture.add_bot(far);
    roster::Bot b2 = testing::AppFixture::sample_bot("b2");
    b2.runner_id = f.fixture.device_id();
    f.fixture.add_bot(b2);
    f.fixture.add_chat(testing::AppFixture::sample_chat("c2", {"b1", "b2", "far"}));
    // Drops the events of the setup, so the later counts of "message.updated" start from nothing.
    f.fixture.take_events();
  }

  // A minute before this process opened its command runs, so whatever carries this time counts as
  // left by an earlier process.
  double before_start() { return f.app().command_runs.opened_at() - 60; }

  // Writes straight to the store without going through a turn. The state defaults to streaming,
  // the one the scans look for.
  void put_reply(std::string_view id, std::string_view chat_id, std::string_view bot_id, std::string_view text,
                 double created_at, chat::MessageState state = chat::StreamingState{}) {
    chat::Message message = testing::bot_text(id, chat_id, bot_id, text, created_at);
    message.state = std::move(state);
    testing::put_message(f.app().store, message);
  }

  // Uses EXPECT because gtest's ASSERT macros cannot return from a function with a result. A
  // message that is not there fails the test and yields an empty one, so callers never dereference
  // nothing.
  chat::Message stored(std::string_view id) {
    auto message = store::read_message_by_id(f.app().store, id);
    EXPECT_TRUE(message.ok() && *message) << id;
    return message.ok() && *message ? **message : chat::Message{};
  }

  // Joins the state and its error in one string, such as "failed: provider said no". Other states
  // give their kind alone, such as "streaming".
  std::string state_of(std::string_view id) {
    const chat::Message message = stored(id);
    if (const auto* failed = std::get_if<chat::FailedState>(&message.state)) return "failed: " + failed->error;
    return std::string(chat::message_state_kind(message.state));
  }

  // Works for text replies only: `std::get` throws when the body is of another kind.
  std::string text_of(std::string_view id) { return std::get<chat::TextBody>(stored(id).body).text; }
};

TEST_F(UnfinishedReplies, AtStartTheRepliesAnEarlierProcessLeftStreamingAreFailed) {
  put_reply("left", "c1", "b1", "Half a repl", before_start());
  // With no text of its own, this reply gets the error as its body too, so the chat does not show
  // an empty message.
  put_reply("left-empty", "c1", "b1", "", before_start());
  put_reply("done", "c1", "b1", "Done.", before_start(), chat::CompleteState{});
  put_reply("failed", "c1", "b1", "Oops", before_start(), chat::FailedState{"provider said no"});
  // Old and streaming like "left", but its bot belongs to another runner, which may still be
  // writing it.
  put_reply("far-reply", "c2", "far", "Elsewhere", before_start());
  // Dated one second after the opening, so it is a reply of this process and has to stay
  // streaming.
  put_reply("live", "c1", "b1", "Now", f.app().command_runs.opened_at() + 1);
  f.put_card("card");  // the command-run scan's to close

  fail_replies_left_streaming(f.app());
  EXPECT_EQ(state_of("left"), "failed: Zelto stopped before this reply was finished");
  EXPECT_EQ(text_of("left"), "Half a repl");
  EXPECT_EQ(state_of("left-empty"), "failed: Zelto stopped before this reply was finished");
  EXPECT_EQ(text_of("left-empty"), "Zelto stopped before this reply was finished");
  EXPECT_EQ(state_of("done"), "complete");
  EXPECT_EQ(state_of("failed"), "failed: provider said no");
  EXPECT_EQ(state_of("far-reply"), "streaming");
  EXPECT_EQ(state_of("live"), "streaming");
  EXPECT_EQ(state_of("card"), "streaming");
  const std::vector<std::string> events = f.fixture.take_event_names();
  // Two updates, for "left" and "left-empty". The replies that were left alone must not be
  // announced.
  EXPECT_EQ(std::count(events.begin(), events.end(), "message.updated"), 2) << ::testing::PrintToString(events);
}

// A turn an earlier process began and never ended (a crash, or a reply
// the disk refused until serve ended) shows failed in its chat, once and
// after what it did write: a
// reply of it the streaming scan failed is mark enough; a turn of this
// process is its own; a gone chat takes nothing; a store that refuses the
// mark keeps the turn for the next start.
TEST_F(UnfinishedReplies, AtStartATurnAnEarlierProcessNeverEndedShowsFailedOnce) {
  const double begun = before_start();
  // A failed ASSERT in here leaves the lambda only, and the test then runs on.
  auto begin = [&](std::string_view job, std::string_view chat, std::string_view bot, double at) {
    ASSERT_TRUE(store::record_begun_turn(f.app().store, {std::string(job), std::string(chat), std::string(bot), at}).ok());
  };
  // Ten seconds before the turn began, so it is not part of what the turn wrote.
  put_reply("earlier", "c1", "b1", "From before the turn", begun - 10, chat::CompleteState{});
  begin("job-lost", "c1", "b1", begun);
  // A complete reply does not show that the turn ended, so job-lost still gets its mark after this
  // one.
  put_reply("part", "c1", "b1", "What the turn did write.", begun + 5, chat::CompleteState{});
  begin("job-streamed", "c2", "b2", begun);
  put_reply("streamed", "c2", "b2", "Half of it", begun + 1);
  // No chat "gone" was ever added, so there is nowhere to show the mark and the record is simply
  // dropped.
  begin("job-gone-chat", "gone", "b1", begun);
  begin("job-live", "c2", "b1", f.app().command_runs.opened_at() + 1);
  // Lists the job ids in the store's order, by begin time and then by id. The three turns begun
  // together come out alphabetically, and job-live follows them because it began later, though its
  // id sorts before job-lost.
  auto noted = [&] {
    std::vector<std::string> jobs;
    const auto turns = store::list_begun_turns(f.app().store);
    EXPECT_TRUE(turns.ok());
    for (const store::BegunTurn& turn : *turns) jobs.push_back(turn.job_id);
    return jobs;
  };
  auto bot_lines = [&](std::string_view chat_id) {
    std::vector<std::string> lines;
    const auto messages = store::read_chat_messages(f.app().store, chat_id);
    EXPECT_TRUE(messages.ok());
    for (const chat::Message& message : *messages) {
      std::string line = std::get<chat::TextBody>(message.body).text;
      if (const auto* failed = std::get_if<chat::FailedState>(&message.state)) line += " [failed: " + failed->error + "]";
      lines.push_back(line);
    }
    return lines;
  };
  const std::string mark = "Zelto stopped before this reply was finished";

  // With writes refused, neither the marks nor the removal of records can be saved. All four
  // records must remain, or the lost turns would never be shown.
  f.app().store.fail_writes(std::string("database or disk is full"));
  fail_replies_left_streaming(f.app());
  EXPECT_EQ(noted(), (std::vector<std::string>{"job-gone-chat", "job-lost", "job-streamed", "job-live"}));
  f.app().store.fail_writes(std::nullopt);

  fail_replies_left_streaming(f.app());
  // The mark serves as both text and error, because the lost turn has no streaming reply to attach
  // an error to.
  EXPECT_EQ(bot_lines("c1"), (std::vector<std::string>{"From before the turn", "What the turn did write.",
                                                       mark + " [failed: " + mark + "]"}));
  // One line only: the failed reply already marks job-streamed, and job-live is not touched.
  EXPECT_EQ(bot_lines("c2"), std::vector<std::string>{"Half of it [failed: " + mark + "]"});
  EXPECT_EQ(noted(), std::vector<std::string>{"job-live"});
  const auto read = store::read_chat_messages(f.app().store, "c1");
  ASSERT_TRUE(read.ok());
  const std::vector<chat::Message>& c1 = *read;
  ASSERT_EQ(c1.size(), 3u);
  // Where the lost reply would be: after what the turn wrote.
  EXPECT_EQ(c1[2].created_at, begun + 5);
  EXPECT_EQ(std::get<chat::BotAuthor>(c1[2].author).bot_id, "b1");
  // Shown once: a second start finds nothing left.
  fail_replies_left_streaming(f.app());
  EXPECT_EQ(bot_lines("c1").size(), 3u);
}

TEST_F(UnfinishedReplies, QuittingEndsEachRunningTurnAsAStopDoes) {
  const double now = f.app().command_runs.opened_at() + 1;
  put_reply("r1", "c1", "b1", "So far", now);
  put_reply("r2", "c2", "b2", "", now);
  // Bot b1 does have a running turn, but in c1. A reply is closed only when both chat and bot
  // match a turn.
  put_reply("other-bot", "c2", "b1", "Not this turn's", now);
  put_reply("far-reply", "c2", "far", "Elsewhere", now);
  CancellationToken first, second, sent;
  track_job(f.app(), TrackedJob{"job-1", "c1", "b1", std::nullopt, std::nullopt, first});
  track_job(f.app(), TrackedJob{"job-2", "c2", "b2", std::nullopt, std::nullopt, second});
  // The runner id makes this a job sent elsewhere, so quitting here must neither cancel it nor
  // drop it from the registry.
  track_job(f.app(), TrackedJob{"job-far", "c2", "far", std::nullopt, std::string("another-runner"), sent});
  f.fixture.take_events();

  stop_turns_on_quit(f.app());
  EXPECT_TRUE(first.is_cancelled());
  EXPECT_TRUE(second.is_cancelled());
  EXPECT_FALSE(sent.is_cancelled());
  EXPECT_EQ(state_of("r1"), "failed: Stopped when Zelto quit");
  EXPECT_EQ(text_of("r1"), "So far");
  EXPECT_EQ(state_of("r2"), "failed: Stopped when Zelto quit");
  // As at start, an empty reply takes the reason as its text, while r1 keeps what it had.
  EXPECT_EQ(text_of("r2"), "Stopped when Zelto quit");
  EXPECT_EQ(state_of("other-bot"), "streaming");
  EXPECT_EQ(state_of("far-reply"), "streaming");
  // The local jobs are finished; the one sent elsewhere is left to its
  // Runner.
  const auto jobs = f.app().jobs.running_turns.with_lock([](const std::map<std::string, RunningTurn>& turns) {
    std::vector<std::string> ids;
    for (const auto& [id, turn] : turns) ids.push_back(id);
    return ids;
  });
  EXPECT_EQ(jobs, std::vector<std::string>{"job-far"});
  const std::vector<std::string> events = f.fixture.take_event_names();
  EXPECT_EQ(std::count(events.begin(), events.end(), "message.updated"), 2) << ::testing::PrintToString(events);
}

}  // namespace
}  // namespace zelto::jobs
