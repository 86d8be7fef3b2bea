#include "runner/src/state/jobs/jobs.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/src/base/async/semaphore.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/jobs/turn_registry.hpp"
#include "runner/src/state/store/message_reads.hpp"
#include "runner/src/state/store/sent_jobs.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/identity_fixture.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace zelto::jobs {
namespace {

using testing::AppFixture;

// Turns that record their start and end and wait for a permit in between.
struct HeldTurns {
  Semaphore release{0};
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  // Kept, so that a turn's permit does not pass on to the next turn.
  std::shared_ptr<std::vector<SemaphorePermit>> used = std::make_shared<std::vector<SemaphorePermit>>();

  testing::FakeTurnRunner::TurnBody body() {
    return [release = release, log = log, used = used](std::shared_ptr<app::App>, roster::Job job,
                                                        CancellationToken) -> Task<JobOutcome> {
      log->push_back("start " + job.id);
      used->push_back(co_await release.acquire());
      log->push_back("end " + job.id);
      co_return JobOutcome::sent;
    };
  }
};

struct JobsTest : ::testing::Test {
  JobsTest() {
    f.give_machine_record();
    roster::Bot here = AppFixture::sample_bot("b-here", "Here");
    here.runner_id = f.device_id();
    f.add_bot(here);
    roster::Bot there = AppFixture::sample_bot("b-there", "There");
    there.runner_id = "dev-r";
    f.add_bot(there);
    f.add_device(AppFixture::sample_device("dev-r", "Rig"));
    f.add_chat(AppFixture::sample_chat("c1", {"b-here"}));
    f.add_chat(AppFixture::sample_chat("c2", {"b-here"}));
    // Jobs sent to dev-r wait for their result.
    f.app().roster.settings.with_lock([](roster::Settings& s) { s.relay_url = "https://relay.test"; });
    f.app().roster.state.with_lock([](roster::RosterState& s) { s.online_machines.insert("dev-r"); });
  }

  roster::Job job(std::string chat_id, std::string bot_id, std::string kind = "turn") {
    return new_job(f.app(), std::move(kind), std::move(chat_id), std::move(bot_id), "msg-1");
  }

  AppFixture f;
  testing::TestLoop loop;
};

TEST_F(JobsTest, NewJobsCarryTheirKindIdsAndRequester) {
  const roster::Job turn = new_turn_job(f.app(), "c1", "b-here", "msg-1");
  EXPECT_EQ(turn.kind, "turn");
  EXPECT_EQ(turn.requested_by, f.device_id());
  EXPECT_EQ(turn.created_at, f.clock().wall_seconds());
  EXPECT_EQ(roster::job_json(turn),
            R"({"id":")" + turn.id + R"(","chat_id":"c1","bot_id":"b-here","kind":"turn","trigger_message_id":"msg-1","requested_by":")" +
                f.device_id() + R"(","hops":0,"round":0,"is_winding_down":false,"created_at":1700000000.0})");
  EXPECT_EQ(new_command_job(f.app(), "c1", "b-here", "msg-1").kind, "command");

  // "job-" and "room-" and a version-4 UUID: 8-4-4-4-12, version 4, variant 10xx.
  for (const auto& [id, prefix] : {std::pair{new_job_id(), "job-"}, std::pair{new_round_id(), "room-"}}) {
    ASSERT_TRUE(id.starts_with(prefix)) << id;
    const std::string uuid = id.substr(std::string_view(prefix).size());
    ASSERT_EQ(uuid.size(), 36u) << id;
    for (const std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(uuid[dash], '-') << id;
    EXPECT_EQ(uuid[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << id;
  }

  AppFixture bare;
  EXPECT_EQ(new_turn_job(bare.app(), "c1", "b", "m").requested_by, "");
}

TEST_F(JobsTest, DispatchRunsHereOnlyForThisDevicesBots) {
  f.turns().set_turn_body(nullptr);
  loop.run(dispatch_job(f.shared_app(), job("c1", "b-here")));
  loop.run_until_idle();
  ASSERT_EQ(f.turns().jobs().size(), 1u);

  // Another Runner's bot: tracked with its runner id and sealed for it.
  const roster::Job sent = job("c1", "b-there");
  loop.run(dispatch_job(f.shared_app(), sent));
  EXPECT_EQ(f.app().jobs.running_turns.copy().at(sent.id).runner_id, "dev-r");
  ASSERT_EQ(f.sealer().calls_for("box").size(), 1u);
  EXPECT_EQ(f.sealer().calls_for("box")[0].key, "box-dev-r");
  EXPECT_EQ(f.turns().jobs().size(), 1u);

  // A bot the roster lacks: dropped.
  const roster::Job ghost = job("c1", "b-ghost");
  loop.run(dispatch_job(f.shared_app(), ghost));
  EXPECT_FALSE(f.app().jobs.running_turns.copy().contains(ghost.id));
}

TEST_F(JobsTest, WithoutMachineKeysEveryBotIsRemote) {
  AppFixture bare;
  roster::Bot bot = AppFixture::sample_bot("b1");
  bot.runner_id = "dev-r";
  bare.add_bot(bot);
  bare.add_device(AppFixture::sample_device("dev-r", "Rig"));
  bare.app().roster.settings.with_lock([](roster::Settings& s) { s.relay_url = "https://relay.test"; });
  bare.app().roster.state.with_lock([](roster::RosterState& s) { s.online_machines.insert("dev-r"); });
  bare.add_chat(AppFixture::sample_chat("c1", {"b1"}));
  const roster::Job sent = new_turn_job(bare.app(), "c1", "b1", "m");
  loop.run(dispatch_job(bare.shared_app(), sent));
  EXPECT_EQ(bare.app().jobs.running_turns.copy().at(sent.id).runner_id, "dev-r");
  EXPECT_TRUE(bare.turns().jobs().empty());
  // Unsigned: this Device has no key to sign with.
  const auto sealed = bare.sealer().calls_for("box");
  ASSERT_EQ(sealed.size(), 1u);
  EXPECT_FALSE(roster::read_job_json(sealed[0].plaintext)->signature.has_value());
}

TEST_F(JobsTest, RunJobHereSkipsCancelledJobsAndTakenInTriggers) {
  f.turns().set_turn_body([](std::shared_ptr<app::App>, roster::Job, CancellationToken) -> Task<JobOutcome> {
    co_return JobOutcome::pass;
  });
  CancellationToken cancelled;
  cancelled.cancel();
  const roster::Job first = job("c1", "b-here");
  track_job(f.app(), TrackedJob{first.id, "c1", "b-here", std::nullopt, std::nullopt, cancelled});
  EXPECT_EQ(loop.run(run_job_here(f.shared_app(), first, cancelled)), JobOutcome::error);
  EXPECT_TRUE(f.turns().jobs().empty());
  EXPECT_FALSE(f.app().jobs.running_turns.copy().contains(first.id));

  chat::Message promoted = testing::user_text("msg-1", "c1", "hello", 1'700'000'000);
  promoted.promoted_at = 1'700'000'001;
  EXPECT_TRUE(roster::store_message(f.app(), promoted, false).ok());
  EXPECT_EQ(loop.run(run_job_here(f.shared_app(), job("c1", "b-here", "turn"), {})), JobOutcome::error);
  EXPECT_TRUE(f.turns().jobs().empty());
  EXPECT_EQ(loop.run(run_job_here(f.shared_app(), job("c1", "b-here", "command"), {})), JobOutcome::pass);
  EXPECT_EQ(f.turns().jobs().size(), 1u);
}

// A message stored while the chat's previous turn was ending, but never
// taken in by it, sorts before that turn's reply: its own turn must still
// see it last, or the model is asked to continue the reply instead.
TEST_F(JobsTest, ATriggerThePreviousReplySortsAfterIsTheLastMessageItsTurnSees) {
  std::vector<std::string> last_ids;
  f.turns().set_turn_body([&](std::shared_ptr<app::App> app, roster::Job job, CancellationToken) -> Task<JobOutcome> {
    // The turn's context reads the transcript in time order.
    const auto window = store::read_transcript_window(app->store, job.chat_id, std::nullopt, std::nullopt);
    last_ids.push_back(window.ok() && !window->messages.empty() ? window->messages.back().id : "");
    co_return JobOutcome::pass;
  });
  struct Case {
    const char* chat;
    const char* kind;
    const char* after;  // stored after the trigger: a bot's reply, the user's message or nothing
    const char* last;   // the last message the turn sees
  };
  // The previous reply ended just after the message came; nothing after
  // it; only the user's own messages; a command job, which answers no
  // message of the user.
  const std::vector<Case> cases{
      {"c-reply", "turn", "bot", "c-reply-msg"},
      {"c-alone", "turn", "", "c-alone-msg"},
      {"c-user", "turn", "user", "c-user-after"},
      {"c-command", "command", "bot", "c-command-after"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.chat);
    f.add_chat(AppFixture::sample_chat(each.chat, {"b-here"}));
    last_ids.clear();
    const std::string chat(each.chat);
    ASSERT_TRUE(roster::store_message(f.app(), testing::user_text(chat + "-msg", chat, "hello", 1'700'000'001), false).ok());
    const std::string_view after = each.after;
    if (after == "bot") {
      ASSERT_TRUE(
          roster::store_message(f.app(), testing::bot_text(chat + "-after", chat, "b-here", "done", 1'700'000'002), false).ok());
    } else if (after == "user") {
      ASSERT_TRUE(roster::store_message(f.app(), testing::user_text(chat + "-after", chat, "more", 1'700'000'003), false).ok());
    }
    // The turn starts a moment after the reply was stored.
    f.clock().advance(std::chrono::seconds(1));
    loop.run(run_job_here(f.shared_app(), new_job(f.app(), each.kind, chat, "b-here", chat + "-msg"), {}));
    ASSERT_EQ(last_ids.size(), 1u);
    EXPECT_EQ(last_ids[0], each.last);
    // chats.messages pages show the chat in the same order.
    const auto window = store::read_transcript_window(f.app().store, chat, std::nullopt, std::nullopt);
    ASSERT_TRUE(window.ok());
    std::vector<std::string> in_time, in_page;
    for (const chat::Message& message : window->messages) in_time.push_back(message.id);
    for (const chat::Message& message : roster::page_messages(f.app(), chat, std::nullopt, 50).messages) {
      in_page.push_back(message.id);
    }
    EXPECT_EQ(in_page, in_time);
  }
}

TEST_F(JobsTest, JobsOfOneChatTakeTurnsAndChatsRunAtOnce) {
  HeldTurns held;
  f.turns().set_turn_body(held.body());
  // b is of a kind that asks for a turn of its own: a turn job would ride
  // with one waiting at the gate.
  const roster::Job a = job("c1", "b-here");
  const roster::Job b = job("c1", "b-here", "message");
  const roster::Job c = job("c2", "b-here");
  for (const auto& each : {a, b, c}) loop.run(start_local_job(f.shared_app(), each, std::nullopt));
  loop.run_until_idle();
  EXPECT_EQ(*held.log, (std::vector<std::string>{"start " + a.id, "start " + c.id}));
  EXPECT_EQ(f.app().jobs.running_turns.copy().size(), 3u);
  held.release.add_permits(1);
  loop.run_until_idle();
  held.release.add_permits(2);
  loop.run_until_idle();
  EXPECT_EQ(*held.log, (std::vector<std::string>{"start " + a.id, "start " + c.id, "end " + a.id, "start " + b.id,
                                                 "end " + c.id, "end " + b.id}));
  EXPECT_TRUE(f.app().jobs.running_turns.copy().empty());
}

// The machine blob tells the other Devices which turns run here. A job that
// starts at once is shown by its turn (a turn body here shows nothing), one
// that waits behind its chat's turn as soon as it waits, and an ended one no
// more.
TEST_F(JobsTest, TheMachineBlobShowsAJobThatWaitsAtItsChatsGate) {
  HeldTurns held;
  f.turns().set_turn_body(held.body());
  const auto last_machine_blob = [&] {
    const auto sealed = f.sealer().calls_for("machine");
    return sealed.empty() ? std::string() : sealed.back().plaintext;
  };
  const roster::Job running = job("c1", "b-here");
  const roster::Job waiting = job("c1", "b-here", "message");
  loop.run(start_local_job(f.shared_app(), running, std::nullopt));
  loop.run_until_idle();
  const std::size_t before = f.sealer().calls_for("machine").size();

  loop.run(start_local_job(f.shared_app(), waiting, std::nullopt));
  loop.run_until_idle();
  ASSERT_EQ(*held.log, std::vector<std::string>{"start " + running.id});
  ASSERT_GT(f.sealer().calls_for("machine").size(), before);
  EXPECT_NE(last_machine_blob().find(running.id), std::string::npos) << last_machine_blob();
  EXPECT_NE(last_machine_blob().find(waiting.id), std::string::npos) << last_machine_blob();

  held.release.add_permits(2);
  loop.run_until_idle();
  EXPECT_EQ(last_machine_blob().find(running.id), std::string::npos) << last_machine_blob();
  EXPECT_EQ(last_machine_blob().find(waiting.id), std::string::npos) << last_machine_blob();
}

TEST_F(JobsTest, AfterTheTurnTheOutcomeIsKeptTheBlobDeletedAndTheRequesterAnswered) {
  roster::Routine routine;
  routine.id = "rt-1";
  routine.bot_id = "b-here";
  f.app().roster.state.with_lock([&](roster::RosterState& s) { s.routines.push_back(routine); });
  f.add_device(AppFixture::sample_device("dev-asker", "Laptop"));
  f.turns().set_turn_body([](std::shared_ptr<app::App>, roster::Job, CancellationToken) -> Task<JobOutcome> {
    co_return JobOutcome::pass;
  });
  testing::drain_outbox(f.app());

  roster::Job asked = job("c1", "b-here", "routine");
  asked.routine_id = "rt-1";
  asked.requested_by = "dev-asker";
  loop.run(start_local_job(f.shared_app(), asked, "blob-7"));
  loop.run_until_idle();
  EXPECT_EQ(f.app().roster.state.copy().routines.front().last_outcome, "pass");
  EXPECT_EQ(f.job_blobs().deleted(), (std::vector<std::string>{"blob-7"}));
  const auto results = f.sealer().calls_for("box");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].key, "box-dev-asker");
  // Signed by this Runner, so the asking Device can tell it from one the relay made.
  EXPECT_TRUE(results[0].plaintext.starts_with(R"({"job_id":")" + asked.id +
                                               R"(","chat_id":"c1","bot_id":"b-here","outcome":"pass","signature":")"))
      << results[0].plaintext;
  bool queued = false;
  for (const auto& entry : testing::drain_outbox(f.app())) {
    if (entry.kind == "job_result") queued = entry.recipient == "dev-asker";
  }
  EXPECT_TRUE(queued);

  // A job of this Device answers nobody.
  loop.run(start_local_job(f.shared_app(), job("c1", "b-here"), std::nullopt));
  loop.run_until_idle();
  EXPECT_EQ(f.sealer().calls_for("box").size(), 1u);
}

// A job whose turn could not write here does not start: the Device that
// asked gets the failed result with the reason, queued again once the
// outbox takes it, and the blob goes as for a job that ran.
TEST_F(JobsTest, AJobThatCannotWriteHereDoesNotStartAndTellsTheAskerWhy) {
  f.add_device(AppFixture::sample_device("dev-asker", "Laptop"));
  bool ran = false;
  f.turns().set_turn_body([&ran](std::shared_ptr<app::App>, roster::Job, CancellationToken) -> Task<JobOutcome> {
    ran = true;
    co_return JobOutcome::sent;
  });
  testing::drain_outbox(f.app());
  f.app().store.fail_writes("database or disk is full");
  const std::string reason = f.app().store.path().string() + ": database or disk is full";

  roster::Job asked = job("c1", "b-here");
  asked.requested_by = "dev-asker";
  loop.run(start_local_job(f.shared_app(), asked, "blob-8"));
  loop.run_until_idle();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(running_turn_list(f.app()).empty()) << "the job is over";
  EXPECT_EQ(f.job_blobs().deleted(), (std::vector<std::string>{"blob-8"}));
  const std::string result = R"({"job_id":")" + asked.id +
                             R"(","chat_id":"c1","bot_id":"b-here","outcome":"error","error":")" + reason +
                             R"(","signature":")";  // then this Runner's signature
  ASSERT_FALSE(f.sealer().calls_for("box").empty());
  EXPECT_TRUE(f.sealer().calls_for("box").back().plaintext.starts_with(result));
  EXPECT_TRUE(testing::drain_outbox(f.app()).empty()) << "the outbox took nothing yet";

  // Space returns before the first retry step is over.
  f.app().store.fail_writes(std::nullopt);
  f.clock().advance(std::chrono::seconds(2));
  loop.run_until_idle();
  std::vector<std::string> results;
  for (const auto& entry : testing::drain_outbox(f.app())) {
    if (entry.kind == "job_result") results.push_back(entry.recipient.value_or(""));
  }
  EXPECT_EQ(results, (std::vector<std::string>{"dev-asker"}));
  EXPECT_TRUE(f.sealer().calls_for("box").back().plaintext.starts_with(result));
}


// Turn jobs of one chat and bot that come while one waits for the gate do
// not wait beside it: its turn answers their messages too, and each is
// settled with its outcome (blob deleted, asker answered). A job of another
// kind still waits for a turn of its own.
TEST_F(JobsTest, TurnJobsThatComeWhileOneWaitsRideWithItAndShareItsOutcome) {
  f.add_device(AppFixture::sample_device("dev-asker", "Laptop"));
  HeldTurns held;
  f.turns().set_turn_body(held.body());
  testing::drain_outbox(f.app());
  const roster::Job running = job("c1", "b-here");
  roster::Job waiting = job("c1", "b-here");
  waiting.requested_by = "dev-asker";
  const roster::Job riding_here = job("c1", "b-here");
  roster::Job riding_asked = job("c1", "b-here");
  riding_asked.requested_by = "dev-asker";
  const roster::Job own_turn = job("c1", "b-here", "message");
  loop.run(start_local_job(f.shared_app(), running, std::nullopt));
  loop.run_until_idle();
  loop.run(start_local_job(f.shared_app(), waiting, "blob-w"));
  loop.run(start_local_job(f.shared_app(), riding_here, std::nullopt));
  loop.run(start_local_job(f.shared_app(), riding_asked, "blob-r"));
  loop.run(start_local_job(f.shared_app(), own_turn, std::nullopt));
  loop.run_until_idle();
  std::vector<std::string> tracked;
  for (const auto& [id, turn] : f.app().jobs.running_turns.copy()) tracked.push_back(id);
  std::vector<std::string> expected{running.id, waiting.id, own_turn.id};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tracked, expected) << "riders are not tracked";

  held.release.add_permits(3);
  loop.run_until_idle();
  EXPECT_EQ(*held.log, (std::vector<std::string>{"start " + running.id, "end " + running.id, "start " + waiting.id,
                                                 "end " + waiting.id, "start " + own_turn.id, "end " + own_turn.id}));
  EXPECT_TRUE(f.app().jobs.running_turns.copy().empty());
  EXPECT_EQ(f.job_blobs().deleted(), (std::vector<std::string>{"blob-w", "blob-r"}));
  std::vector<std::string> answered;
  for (const auto& call : f.sealer().calls_for("box")) {
    EXPECT_EQ(call.key, "box-dev-asker");
    EXPECT_NE(call.plaintext.find(R"("outcome":"sent")"), std::string::npos) << call.plaintext;
    answered.push_back(call.plaintext.substr(0, call.plaintext.find(R"(","chat_id")")));
  }
  // The results are sealed as each settles, in no set order.
  std::vector<std::string> expected_answers{R"({"job_id":")" + waiting.id, R"({"job_id":")" + riding_asked.id};
  std::sort(answered.begin(), answered.end());
  std::sort(expected_answers.begin(), expected_answers.end());
  EXPECT_EQ(answered, expected_answers);
}

// A waiting turn takes riders up to its bound; the next turn job is turned
// away at once: its blob goes and the Device that asked learns why, while
// the riders before it are settled when the turn ends.
TEST_F(JobsTest, ATurnJobPastTheRidersBoundIsTurnedAwayAndItsAskerTold) {
  f.add_device(AppFixture::sample_device("dev-asker", "Laptop"));
  HeldTurns held;
  f.turns().set_turn_body(held.body());
  loop.run(start_local_job(f.shared_app(), job("c1", "b-here"), std::nullopt));
  loop.run_until_idle();
  loop.run(start_local_job(f.shared_app(), job("c1", "b-here"), std::nullopt));
  for (std::size_t n = 0; n < max_riders_per_waiting_turn; ++n) {
    loop.run(start_local_job(f.shared_app(), job("c1", "b-here"), std::nullopt));
  }
  loop.run_until_idle();
  EXPECT_TRUE(f.job_blobs().deleted().empty());
  EXPECT_TRUE(f.sealer().calls_for("box").empty());

  roster::Job past = job("c1", "b-here");
  past.requested_by = "dev-asker";
  loop.run(start_local_job(f.shared_app(), past, "blob-past"));
  loop.run_until_idle();
  EXPECT_EQ(f.job_blobs().deleted(), (std::vector<std::string>{"blob-past"}));
  const auto told = f.sealer().calls_for("box");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].key, "box-dev-asker");
  EXPECT_NE(told[0].plaintext.find(R"("job_id":")" + past.id), std::string::npos) << told[0].plaintext;
  EXPECT_NE(told[0].plaintext.find(R"("outcome":"error")"), std::string::npos) << told[0].plaintext;
  EXPECT_NE(told[0].plaintext.find(too_many_riders_text), std::string::npos) << told[0].plaintext;
  EXPECT_EQ(f.app().jobs.running_turns.copy().count(past.id), 0u);

  // The riders still ride: the two turns end and leave nothing waiting.
  held.release.add_permits(2);
  loop.run_until_idle();
  EXPECT_TRUE(f.app().jobs.running_turns.copy().empty());
  EXPECT_TRUE(f.app().jobs.waiting_turns.copy().empty());
}

// The waiting job's turn is anchored at the first trigger that no running
// turn took in yet, and takes every later message in from there; when a
// running turn took every trigger in, no turn runs and the riders share
// the error outcome.
TEST_F(JobsTest, TheWaitingTurnAnswersFromTheFirstTriggerNotTakenIn) {
  struct Case {
    std::string name;
    std::vector<bool> taken_in;  // the waiting job's trigger, then each rider's
    std::optional<std::string> anchor;
  };
  const std::vector<Case> cases = {
      {"none taken in", {false, false, false}, "t0"},
      {"the waiting one's taken in", {true, false, false}, "t1"},
      {"all but the last taken in", {true, true, false}, "t2"},
      {"all taken in", {true, true, true}, std::nullopt},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    const std::string chat_id = "c-case-" + std::to_string(n);
    f.add_chat(AppFixture::sample_chat(chat_id, {"b-here"}));
    HeldTurns held;
    std::vector<std::string> anchors;
    f.turns().set_turn_body([&, body = held.body()](std::shared_ptr<app::App> app, roster::Job job,
                                                    CancellationToken cancel) -> Task<JobOutcome> {
      anchors.push_back(job.trigger_message_id);
      co_return co_await body(std::move(app), std::move(job), std::move(cancel));
    });
    loop.run(start_local_job(f.shared_app(), job(chat_id, "b-here"), std::nullopt));
    loop.run_until_idle();
    anchors.clear();
    std::vector<roster::Job> jobs;
    for (std::size_t i = 0; i < c.taken_in.size(); ++i) {
      chat::Message trigger = testing::user_text(chat_id + "-t" + std::to_string(i), chat_id, "hello",
                                                 1'700'000'000 + static_cast<double>(i));
      if (c.taken_in[i]) trigger.promoted_at = 1'700'000'010;
      ASSERT_TRUE(roster::store_message(f.app(), trigger, false).ok());
      roster::Job each = new_turn_job(f.app(), chat_id, "b-here", trigger.id);
      each.requested_by = "dev-r";
      jobs.push_back(each);
      loop.run(start_local_job(f.shared_app(), each, std::nullopt));
    }
    const std::size_t sealed_before = f.sealer().calls_for("box").size();
    held.release.add_permits(2);
    loop.run_until_idle();
    const std::vector<std::string> expected =
        c.anchor ? std::vector<std::string>{chat_id + "-" + *c.anchor} : std::vector<std::string>{};
    EXPECT_EQ(anchors, expected) << c.name;
    const auto sealed = f.sealer().calls_for("box");
    ASSERT_EQ(sealed.size() - sealed_before, jobs.size()) << c.name;
    for (std::size_t i = sealed_before; i < sealed.size(); ++i) {
      const testing::SealCall& result = sealed[i];
      EXPECT_NE(result.plaintext.find(c.anchor ? R"("outcome":"sent")" : R"("outcome":"error")"), std::string::npos)
          << c.name << ": " << result.plaintext;
    }
    EXPECT_TRUE(f.app().jobs.running_turns.copy().empty()) << c.name;
  }
}

// A stopped waiting job answers nothing, so it takes no riders: the next
// turn job waits in its place and gets its turn.
TEST_F(JobsTest, ATurnJobDoesNotRideWithAStoppedOne) {
  HeldTurns held;
  f.turns().set_turn_body(held.body());
  const roster::Job running = job("c1", "b-here");
  const roster::Job stopped = job("c1", "b-here");
  const roster::Job after_stop = job("c1", "b-here");
  loop.run(start_local_job(f.shared_app(), running, std::nullopt));
  loop.run_until_idle();
  loop.run(start_local_job(f.shared_app(), stopped, std::nullopt));
  cancel_job(f.app(), stopped.id);
  loop.run(start_local_job(f.shared_app(), after_stop, std::nullopt));
  loop.run_until_idle();
  held.release.add_permits(2);
  loop.run_until_idle();
  EXPECT_EQ(*held.log, (std::vector<std::string>{"start " + running.id, "end " + running.id,
                                                 "start " + after_stop.id, "end " + after_stop.id}));
  EXPECT_TRUE(f.app().jobs.running_turns.copy().empty());
}

}  // namespace
}  // namespace zelto::jobs
