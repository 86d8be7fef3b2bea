/*
 * Exercises the sending side of a job whose bot runs on another Runner, from the seal and the
 * outbox to the result that ends the wait. A sent job leaves up to three traces, which the tests
 * check together: its entry in running_turns, a waiter in sent_jobs and a row in the store. The
 * row is what a result is matched against, while the waiter carries the outcome back to the
 * waiting coroutine. The rest covers picking kept rows up again, stopping a chat across Runners
 * and refusing to answer an unusable requester. Reading the outbox empties it, so tests drain it
 * before the step they look at.
 */
#include "runner/src/state/jobs/remote_jobs.hpp"

#include <gtest/gtest.h>

#include "base/src/base/async/semaphore.hpp"
#include "base/tests/support/test_loop.hpp"
#include "agent/src/tools/bash_session.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/jobs/jobs.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/jobs/turn_registry.hpp"
#include "runner/src/state/store/sent_jobs.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/identity_fixture.hpp"

namespace zelto::jobs {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;

// A Device with a bot "Nova" on the Runner "Rig" (dev-r), in chat c1.
struct RemoteWorld {
  // The bot's runner_id differs from this Device's id, which makes its jobs remote. No relay is
  // set and dev-r is not online, so a test that wants a job to leave arranges both. The last step
  // empties the outbox, so that entries queued by the set-up are not counted as the test's own.
  RemoteWorld() {
    f.give_machine_record();
    roster::Bot bot = AppFixture::sample_bot("b-r", "Nova");
    bot.runner_id = "dev-r";
    f.add_bot(bot);
    f.add_device(AppFixture::sample_device("dev-r", "Rig"));
    f.add_chat(AppFixture::sample_chat("c1", {"b-r"}));
    testing::drain_outbox(f.app());
  }

  // Relies on b-r being the first bot in the roster.
  void set_bot_runner(std::string runner_id) {
    f.app().roster.state.with_lock([&](roster::RosterState& s) { s.bots.front().runner_id = std::move(runner_id); });
  }

  // Reads one page of at most 50 messages of c1 and keeps the notices among them. A notice put in
  // another chat does not show up here.
  std::vector<std::string> notices() {
    std::vector<std::string> texts;
    for (const auto& message : roster::page_messages(f.app(), "c1", std::nullopt, 50).messages) {
      if (const auto* notice = std::get_if<chat::NoticeBody>(&message.body)) texts.push_back(notice->text);
    }
    return texts;
  }

  // Drains the whole outbox and drops entries of other kinds, so a second call sees just what was
  // queued since the first. Ask once per step and keep the answer.
  std::vector<store::OutboxEntry> queued(std::string_view kind) {
    std::vector<store::OutboxEntry> entries;
    for (auto& entry : testing::drain_outbox(f.app())) {
      if (entry.kind == kind) entries.push_back(std::move(entry));
    }
    return entries;
  }

  // Each call makes a job with a new id, so keep the returned job when its id is checked later.
  // The trigger msg-1 is not stored in the fixture; sending and running the job work without it.
  roster::Job job() { return new_turn_job(f.app(), "c1", "b-r", "msg-1"); }

  AppFixture f;
  // Declared after f, so it is destroyed before the fixture that its tasks work on.
  testing::TestLoop loop;
};

// The world is a base of its own, apart from the gtest fixture, so that a table test can also
// build a fresh RemoteWorld for each case.
struct RemoteJobsTest : ::testing::Test, RemoteWorld {};

// The cases follow the job outwards. With not_sent nothing is queued and the notice says why; with
// waits_on_relay the job is queued and a notice still tells the user about the delay; with sent it
// is queued without a notice.
TEST_F(RemoteJobsTest, SendJobToRunnerSaysWhyAJobCannotLeave) {
  struct Case {
    std::string name;
    std::function<void(RemoteWorld&)> arrange;
    JobSending sending;
    std::optional<std::string> notice;
    bool queued;
  };
  const std::vector<Case> cases = {
      {"unknown Device", [](RemoteWorld& t) { t.set_bot_runner("dev-unknown"); }, JobSending::not_sent,
       "Nova is assigned to a Runner this Device does not know yet.", false},
      {"no box key",
       [](RemoteWorld& t) {
         // The last device is dev-r, the one the constructor added.
         t.f.app().roster.state.with_lock([](roster::RosterState& s) { s.devices.back().box_pubkey.clear(); });
       },
       JobSending::not_sent, "Nova is assigned to a Runner this Device does not know yet.", false},
      {"sealing fails", [](RemoteWorld& t) { t.f.sealer().fail_next(1); }, JobSending::not_sent,
       "Could not address the job to Rig: encryption failed", false},
      {"no relay", [](RemoteWorld&) {}, JobSending::waits_on_relay,
       "Nova runs on Rig, but no relay is configured, so this turn cannot leave this Device.", true},
      {"offline", [](RemoteWorld& t) { ASSERT_TRUE(relay_link::set_relay_url(t.f.app(), "https://relay.test").ok()); },
       JobSending::waits_on_relay, "Nova runs on Rig, which is offline. This turn waits on the relay until it reconnects.",
       true},
      {"online",
       [](RemoteWorld& t) {
         // Being online needs both the relay URL and the entry in online_machines; the URL alone
         // is the offline case above.
         ASSERT_TRUE(relay_link::set_relay_url(t.f.app(), "https://relay.test").ok());
         t.f.app().roster.state.with_lock([](roster::RosterState& s) { s.online_machines.insert("dev-r"); });
       },
       JobSending::sent, std::nullopt, true},
  };
  for (const Case& c : cases) {
    // A world for each case, because arrange changes the roster, settings or sealer for good. With
    // a shared one, notices and sealed jobs of earlier cases would be counted again below.
    RemoteWorld t;
    c.arrange(t);
    EXPECT_EQ(t.loop.run(send_job_to_runner(t.f.shared_app(), t.job())), c.sending) << c.name;
    const auto notices = t.notices();
    EXPECT_EQ(notices, c.notice ? std::vector<std::string>{*c.notice} : std::vector<std::string>{}) << c.name;
    const auto jobs = t.queued("job");
    EXPECT_EQ(jobs.size(), c.queued ? 1u : 0u) << c.name;
    if (!jobs.empty()) {
      EXPECT_EQ(jobs[0].recipient, "dev-r") << c.name;
      // Signed with this Device's key, sealed for the Runner's box key.
      const auto sealed = t.f.sealer().calls_for("box");
      ASSERT_EQ(sealed.size(), 1u) << c.name;
      EXPECT_EQ(sealed[0].key, "box-dev-r");
      auto read = roster::read_job_json(sealed[0].plaintext);
      ASSERT_TRUE(read.ok()) << c.name;
      EXPECT_TRUE(read->signature.has_value()) << c.name;
    }
  }
}

// The bot moves to this Device after its job was tracked as remote. The sending side then hands
// the job to a local start and returns error at once, which here means only that no remote result
// will come: the turn itself is still running.
TEST_F(RemoteJobsTest, ABotThatTurnsOutToRunHereIsStartedLocally) {
  Semaphore release{0};
  // The body waits for a permit, so the turn is still running when the entry is checked. The
  // captured copy shares its permits with the outer semaphore, which is how add_permits below lets
  // the turn end.
  f.turns().set_turn_body([release](std::shared_ptr<app::App>, roster::Job, CancellationToken) -> Task<JobOutcome> {
    const SemaphorePermit permit = co_await release.acquire();
    co_return JobOutcome::sent;
  });
  const roster::Job local = job();
  set_bot_runner(f.device_id());
  // Tracked with dev-r, as dispatch_job does for a bot of another Runner.
  track_job(f.app(), TrackedJob{local.id, "c1", "b-r", std::nullopt, "dev-r", {}});
  // No id handed over: the second test reads this Device's id anew.
  EXPECT_EQ(loop.run(run_remote_job(f.shared_app(), local, {})), JobOutcome::error);
  // The local job owns the entry: the sending side left it alone.
  EXPECT_TRUE(f.app().jobs.running_turns.copy().contains(local.id));
  // Neither a waiter nor a row may stay behind, as no Runner will send a result that would clear
  // them.
  EXPECT_TRUE(f.app().jobs.sent_jobs.with_lock([](const auto& waiters) { return waiters.empty(); }));
  EXPECT_TRUE(store::list_sent_jobs(f.app().store)->empty());
  EXPECT_EQ(f.turns().jobs().size(), 1u);
  release.add_permits(1);
  loop.run_until_idle();
  EXPECT_FALSE(f.app().jobs.running_turns.copy().contains(local.id));
}

TEST_F(RemoteJobsTest, TheWaitEndsWithTheResultTheLimitOrTheCancel) {
  struct Case {
    std::string name;
    std::function<void(app::App&, const std::string&)> before_wait;
    JobOutcome outcome;
  };
  // Builds a step that delivers the given outcome before the wait begins; the receiver holds it
  // until then. The row has to be recorded first, since a result without one is refused.
  const auto result = [](std::string outcome) {
    return [outcome](app::App& app, const std::string& id) {
      ASSERT_TRUE(store::record_sent_job(app.store, {id, "c1", "b-r", std::nullopt, "dev-r", 0}).ok());
      EXPECT_TRUE(deliver_job_result(app, {id, "c1", "b-r", outcome}));
    };
  };
  // Outcome texts are matched exactly, so "PASS" counts as an error. In the dropped case the id is
  // expected a second time and the new receiver thrown away, which leaves the first one without a
  // result.
  const std::vector<Case> cases = {
      {"sent", result("sent"), JobOutcome::sent},
      {"pass", result("pass"), JobOutcome::pass},
      {"other text", result("PASS"), JobOutcome::error},
      {"dropped waiter", [](app::App& app, const std::string& id) { (void)expect_job_result(app, id); }, JobOutcome::error},
      {"time limit", [](app::App&, const std::string&) {}, JobOutcome::error},
  };
  for (const Case& c : cases) {
    const std::string id = new_job_id();
    // The waiter is registered before the result is delivered; a result that finds no waiter is
    // not handed to one that comes later.
    OneshotReceiver<std::string> receiver = expect_job_result(f.app(), id);
    c.before_wait(f.app(), id);
    EXPECT_EQ(loop.run(wait_for_job_result(std::move(receiver), job_result_limit, {})), c.outcome) << c.name;
  }
  CancellationToken cancel;
  auto waiting = loop.start(wait_for_job_result(expect_job_result(f.app(), "job-c"), job_result_limit, cancel));
  // Lets the coroutine reach its wait, so that the cancel meets a job already waiting and not one
  // yet to start.
  loop.run_until_idle();
  cancel.cancel();
  loop.run_until_idle();
  // Checked before the join, because an uncancelled wait would run into the time limit inside
  // loop.run and give the same error outcome.
  ASSERT_TRUE(waiting.is_finished());
  EXPECT_EQ(loop.run(waiting.join()), JobOutcome::error);

  // A result nobody waits for changes nothing.
  EXPECT_FALSE(deliver_job_result(f.app(), {"job-nobody", "c1", "b-r", "sent"}));
  // Looking for the waiter must not leave an entry for the unknown id.
  EXPECT_FALSE(f.app().jobs.sent_jobs.with_lock([](const auto& waiters) { return waiters.contains("job-nobody"); }));
}

// A job result has no signature: only the chat and bot of the kept job make
// it count, whoever knows the job id.
TEST_F(RemoteJobsTest, AResultCountsOnlyForTheChatAndBotItsJobWentTo) {
  struct Case {
    std::string name;
    bool kept_row;
    roster::JobResult result;
    bool delivered;
  };
  const std::vector<Case> cases = {
      {"the job's chat and bot", true, {"", "c1", "b-r", "sent"}, true},
      {"no kept row", false, {"", "c1", "b-r", "sent"}, false},
      {"another chat", true, {"", "c2", "b-r", "sent"}, false},
      {"another bot", true, {"", "c1", "b-x", "sent"}, false},
  };
  // Copied, because the job id is new for each round and is filled into the result here.
  for (Case c : cases) {
    const std::string id = new_job_id();
    c.result.job_id = id;
    if (c.kept_row) {
      ASSERT_TRUE(store::record_sent_job(f.app().store, {id, "c1", "b-r", std::nullopt, "dev-r", 0}).ok());
    }
    // A waiter is there in every case, so a refusal comes from the row or the ids and not from a
    // missing waiter.
    OneshotReceiver<std::string> receiver = expect_job_result(f.app(), id);
    EXPECT_EQ(deliver_job_result(f.app(), c.result), c.delivered) << c.name;
    // The waiter stays for the real result when a forged one is refused.
    EXPECT_EQ(f.app().jobs.sent_jobs.with_lock([&](const auto& waiters) { return waiters.contains(id); }), !c.delivered)
        << c.name;
  }
}

// A failed result that says why its job did not start tells the user in
// the chat; one without a reason, or a forged one, does not.
TEST_F(RemoteJobsTest, AResultThatSaysWhyItsJobDidNotStartPutsItInTheChat) {
  struct Case {
    std::string name;
    std::string chat_id;
    std::string outcome;
    std::optional<std::string> error;
    std::vector<std::string> notices;
  };
  const std::vector<Case> cases = {
      {"failed with a reason", "c1", "error", "database or disk is full",
       {"Could not run on Rig: database or disk is full"}},
      {"failed without one", "c1", "error", std::nullopt, {}},
      {"another chat than its job's", "c2", "error", "database or disk is full", {}},
  };
  // The cases share one chat, so its notices add up and only those past the earlier count are
  // compared. After the first case there is one notice; the second starts at 1 and ends at 1,
  // which leaves an empty range.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> before = notices();
    const std::string id = new_job_id();
    ASSERT_TRUE(store::record_sent_job(f.app().store, {id, "c1", "b-r", std::nullopt, "dev-r", 0}).ok());
    // Kept in a variable though never read, as a temporary would be gone before the result
    // arrives.
    OneshotReceiver<std::string> receiver = expect_job_result(f.app(), id);
    (void)deliver_job_result(f.app(), roster::JobResult{id, c.chat_id, "b-r", c.outcome, c.error});
    const std::vector<std::string> after = notices();
    EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end()),
              c.notices);
  }
}

TEST_F(RemoteJobsTest, ASentJobWaitsForItsResultAndIsFinished) {
  ASSERT_TRUE(relay_link::set_relay_url(f.app(), "https://relay.test").ok());
  f.app().roster.state.with_lock([](roster::RosterState& s) { s.online_machines.insert("dev-r"); });
  const roster::Job sent = job();
  loop.run(dispatch_job(f.shared_app(), sent));
  // Runs the job up to its wait for the result. Until that comes, it stays tracked and its row
  // stays in the store.
  loop.run_until_idle();
  EXPECT_TRUE(f.app().jobs.running_turns.copy().contains(sent.id));
  EXPECT_EQ(store::list_sent_jobs(f.app().store)->size(), 1u);
  // Matches the row by chat and bot, then wakes the waiter; the cleanup happens when the loop runs
  // again.
  deliver_job_result(f.app(), {sent.id, "c1", "b-r", "sent"});
  loop.run_until_idle();
  EXPECT_FALSE(f.app().jobs.running_turns.copy().contains(sent.id));
  EXPECT_TRUE(store::list_sent_jobs(f.app().store)->empty());
}

// A job queued for a Runner that is offline is no longer shown running,
// but the result that comes once the Runner is back still reaches the chat:
// why it could not run there, in place of the offline notice alone.
TEST_F(RemoteJobsTest, AJobThatWaitedOnTheRelayStillShowsWhyItDidNotRun) {
  // Sets the relay but leaves dev-r out of online_machines, so the job is queued and nobody waits
  // for it.
  ASSERT_TRUE(relay_link::set_relay_url(f.app(), "https://relay.test").ok());
  const roster::Job sent = job();
  loop.run(dispatch_job(f.shared_app(), sent));
  loop.run_until_idle();
  EXPECT_FALSE(f.app().jobs.running_turns.copy().contains(sent.id));
  ASSERT_EQ(store::list_sent_jobs(f.app().store)->size(), 1u);
  // False means that no waiter took the outcome, yet the kept row still lets the reason into the
  // chat and is then deleted. That deletion is what makes the second copy below count for nothing.
  EXPECT_FALSE(deliver_job_result(f.app(), {sent.id, "c1", "b-r", "error", "database or disk is full"}));
  EXPECT_EQ(notices(), (std::vector<std::string>{
                           "Nova runs on Rig, which is offline. This turn waits on the relay until it reconnects.",
                           "Could not run on Rig: database or disk is full"}));
  EXPECT_TRUE(store::list_sent_jobs(f.app().store)->empty()) << "the row outlived its result";
  deliver_job_result(f.app(), {sent.id, "c1", "b-r", "error", "database or disk is full"});
  EXPECT_EQ(notices().size(), 2u) << "a second copy of the result counted again";
}

TEST_F(RemoteJobsTest, RestoreSentJobsPicksUpTheWaitsThatAreNotOver) {
  const double now = f.clock().wall_seconds();
  // Three rows: one 100 seconds old and still within the limit, one of 400 seconds that is past
  // it, and a recent one whose chat the roster lacks. Just the first is waited for again, and the
  // other two rows are deleted.
  ASSERT_TRUE(store::record_sent_job(f.app().store, {"job-fresh", "c1", "b-r", "rt-1", "dev-r", now - 100}).ok());
  ASSERT_TRUE(store::record_sent_job(f.app().store, {"job-old", "c1", "b-r", std::nullopt, "dev-r", now - 400}).ok());
  ASSERT_TRUE(store::record_sent_job(f.app().store, {"job-lost", "c-gone", "b-r", std::nullopt, "dev-r", now - 10}).ok());
  const int announced = f.views().announcements.load();
  testing::drain_outbox(f.app());

  restore_sent_jobs(f.shared_app(), loop.executor());
  loop.run_until_idle();
  const auto turns = f.app().jobs.running_turns.copy();
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns.at("job-fresh").runner_id, "dev-r");
  EXPECT_EQ(turns.at("job-fresh").routine_id, "rt-1");
  auto rows = store::list_sent_jobs(f.app().store);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().id, "job-fresh");
  EXPECT_EQ(f.views().announcements.load(), announced + 1);
  // The machine blob tells which turns run on this Device, and a restored job runs on dev-r, so
  // there is nothing new to publish.
  EXPECT_TRUE(queued("machine").empty());

  // The restored wait gets what is left of the limit, not a full one: 100 + 199 = 299 seconds is
  // still waiting, 100 + 201 = 301 is over. Then the entry and the row both go.
  loop.advance(199s);
  EXPECT_TRUE(f.app().jobs.running_turns.copy().contains("job-fresh"));
  loop.advance(2s);
  EXPECT_TRUE(f.app().jobs.running_turns.copy().empty());
  EXPECT_TRUE(store::list_sent_jobs(f.app().store)->empty());
}

// A stop reaches four things in the chat: jobs running here, jobs sent from here, turns that other
// Runners report, and running commands. Each has a twin in c2 or stands beside one, to show that
// other chats are left alone.
TEST_F(RemoteJobsTest, StopChatCancelsHereAndTellsTheOtherRunners) {
  f.add_device(AppFixture::sample_device("dev-d", "Desk"));
  // The turns dev-d reports: job-d in the stopped chat and job-elsewhere in another. Just the
  // first may be cancelled.
  f.app().roster.state.with_lock([](roster::RosterState& s) {
    s.online_machines.insert("dev-d");
    s.turn_machines.insert("dev-d");
    s.device_turns["dev-d"] = {roster::LiveTurn{"job-d", "c1", "b-d", std::nullopt, std::nullopt},
                               roster::LiveTurn{"job-elsewhere", "c2", "b-d", std::nullopt, std::nullopt}};
  });
  // The copies placed in the tracked jobs share their state with these tokens, so a cancel shows
  // up here.
  CancellationToken local;
  CancellationToken sent;
  CancellationToken other_chat;
  track_job(f.app(), TrackedJob{"job-l", "c1", "b-r", std::nullopt, std::nullopt, local});
  track_job(f.app(), TrackedJob{"job-s", "c1", "b-r", std::nullopt, "dev-r", sent});
  track_job(f.app(), TrackedJob{"job-o", "c2", "b-r", std::nullopt, std::nullopt, other_chat});
  testing::drain_outbox(f.app());
  // A command of the chat and one of another chat.
  std::vector<std::shared_ptr<tools::BashSession>> sessions;
  for (const char* chat_id : {"c1", "c2"}) {
    sessions.push_back(std::make_shared<tools::BashSession>(
        tools::BashSession::Options{.id = std::string("s-") + chat_id, .command = "sleep 9", .clock = &f.clock()}));
    f.app().command_runs.entries.with_lock([&](std::vector<command_runs::CommandRunEntry>& entries) {
      entries.push_back(command_runs::CommandRunEntry{chat_id, "b-r", "call-1", std::nullopt, sessions.back(), false});
    });
  }

  stop_chat(f.app(), "c1");
  EXPECT_TRUE(local.is_cancelled());
  EXPECT_TRUE(sent.is_cancelled());
  EXPECT_FALSE(other_chat.is_cancelled());
  const auto cancels = queued("job_cancel");
  // One cancel for job-s, sent to dev-r from here, and one for job-d, which dev-d reported; sent
  // jobs come first. The local job-l needs no message, as its token is enough.
  ASSERT_EQ(cancels.size(), 2u);
  EXPECT_EQ(cancels[0].recipient, "dev-r");
  EXPECT_EQ(cancels[1].recipient, "dev-d");
  const auto sealed = f.sealer().calls_for("box");
  ASSERT_EQ(sealed.size(), 2u);
  EXPECT_EQ(sealed[0].plaintext, R"({"job_id":"job-s"})");
  EXPECT_EQ(sealed[1].plaintext, R"({"job_id":"job-d"})");
  EXPECT_EQ(tools::bash_session_outcome(*sessions[0]), tools::CommandOutcome(agent::CommandStopped{"Stopped"}));
  EXPECT_FALSE(tools::bash_session_outcome(*sessions[1]));

  // Stopping a chat with nothing running must not touch the command of c2.
  stop_chat(f.app(), "c-idle");
  EXPECT_FALSE(tools::bash_session_outcome(*sessions[1]));
}

TEST_F(RemoteJobsTest, SendJobResultNeedsAKnownRequesterWithABoxKey) {
  roster::Device keyless = AppFixture::sample_device("dev-keyless", "Old");
  keyless.box_pubkey.clear();
  f.add_device(keyless);
  for (const std::string requester : {"dev-unknown", "dev-keyless"}) {
    roster::Job asked = job();
    asked.requested_by = requester;
    (void)send_job_result(f.app(), asked, JobOutcome::sent);  // what it refuses is seen below
  }
  EXPECT_TRUE(queued("job_result").empty());
  // The refusal comes before the sealing, so nothing is sealed for a missing or empty key.
  EXPECT_TRUE(f.sealer().calls().empty());
}

TEST(RemoteJobNoticesTest, NoticeTextsAreExact) {
  EXPECT_EQ(unknown_runner_notice("Nova"), "Nova is assigned to a Runner this Device does not know yet.");
  EXPECT_EQ(unaddressable_job_notice("Rig", "boom"), "Could not address the job to Rig: boom");
}

}  // namespace
}  // namespace zelto::jobs
