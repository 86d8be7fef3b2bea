/*
 * Drives the registry of running turns through an app fixture and compares the job events it
 * sends, as exact JSON strings. Events come from the gap between two shared maps, `running_turns`
 * and `announced_turns`, so what matters is the net change since the last announcement. Tracking,
 * activity changes and finishing alter the first map and then announce, unless the relay link is
 * muted. Jobs that carry a runner id also get a row in the store, and the joined views add turns
 * that other devices publish.
 */
#include "runner/src/state/jobs/turn_registry.hpp"

#include <gtest/gtest.h>

#include "runner/src/state/store/sent_jobs.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/job_events.hpp"

namespace zelto::jobs {
namespace {

using testing::AppFixture;
using testing::take_job_events;

// `data` is spliced in unquoted, so it must already be JSON text. Results are compared as strings,
// so its key order has to match what the app writes.
std::string event(std::string_view name, std::string_view data) {
  return "{\"event\":\"" + std::string(name) + "\",\"data\":" + std::string(data) + "}";
}

// Leaves the runner id empty, which marks the job as one run here, and gives it a fresh
// cancellation token.
TrackedJob local_job(std::string id, std::string chat_id, std::string bot_id,
                     std::optional<std::string> routine_id = std::nullopt) {
  return TrackedJob{std::move(id), std::move(chat_id), std::move(bot_id), std::move(routine_id), std::nullopt, {}};
}

TEST(TurnRegistryTest, TheRegistryAnnouncesStartsActivitiesAndEnds) {
  AppFixture f;
  f.take_events();
  track_job(f.app(), local_job("job-1", "c1", "b1", "rt-1"));
  EXPECT_EQ(take_job_events(f),
            (std::vector<std::string>{event("job.started", R"({"chat_id":"c1","bot_id":"b1","job_id":"job-1","routine_id":"rt-1"})")}));

  set_job_activity(f.app(), "job-1", roster::ThinkingActivity{});
  // The four values reappear in the event in this order: attempt 2, max_attempts 5, delay_ms 1500
  // and the error.
  const roster::RetryActivity retry{2, 5, 1500, "overloaded"};
  set_job_activity(f.app(), "job-1", retry);
  EXPECT_EQ(take_job_events(f),
            (std::vector<std::string>{
                event("job.thinking", R"({"chat_id":"c1","bot_id":"b1"})"),
                event("job.retry",
                      R"({"chat_id":"c1","bot_id":"b1","attempt":2,"max_attempts":5,"delay_ms":1500,"error":"overloaded"})"),
            }));

  // An equal activity, an unknown job and a change to none announce nothing.
  const int before = f.views().announcements.load();
  set_job_activity(f.app(), "job-1", retry);
  set_job_activity(f.app(), "job-ghost", roster::ThinkingActivity{});
  EXPECT_EQ(f.views().announcements.load(), before);
  set_job_activity(f.app(), "job-1", std::nullopt);
  EXPECT_TRUE(take_job_events(f).empty());
  // The change to none sends no event, yet it must reach the registry, so the stored entry is
  // checked too.
  EXPECT_EQ(f.app().jobs.running_turns.copy().at("job-1").activity, std::nullopt);

  finish_job(f.app(), "job-1");
  EXPECT_EQ(take_job_events(f),
            (std::vector<std::string>{event("job.finished", R"({"chat_id":"c1","bot_id":"b1","job_id":"job-1","routine_id":"rt-1"})")}));
  EXPECT_TRUE(f.app().jobs.running_turns.copy().empty());

  // Finishing an unknown job still announces (and changes nothing).
  const int announced = f.views().announcements.load();
  // The counter rises by one but no job event follows, since the running and announced turns are
  // still equal.
  finish_job(f.app(), "job-ghost");
  EXPECT_EQ(f.views().announcements.load(), announced + 1);
  EXPECT_TRUE(take_job_events(f).empty());
}

TEST(TurnRegistryTest, WhileMutedNothingIsAnnouncedAndTheNextAnnouncementCatchesUp) {
  AppFixture f;
  track_job(f.app(), local_job("job-a", "c1", "b1"));
  f.take_events();
  // Holds job-a only. It must stay as it is while muted, because the catch-up is worked out
  // against it.
  const auto announced = f.app().jobs.announced_turns.copy();

  f.app().relay_link.muted = true;
  finish_job(f.app(), "job-a");
  track_job(f.app(), local_job("job-b", "c1", "b2"));
  track_job(f.app(), local_job("job-c", "c2", "b3"));
  // job-c starts and ends within the muted stretch, so it is in neither map afterwards and no
  // client hears of it.
  finish_job(f.app(), "job-c");
  set_job_activity(f.app(), "job-b", roster::ThinkingActivity{});
  EXPECT_TRUE(take_job_events(f).empty());
  EXPECT_EQ(f.app().jobs.announced_turns.copy(), announced);

  f.app().relay_link.muted = false;
  broadcast_running_turns(f.app());
  // The net change comes in a fixed order: the end of job-a, the start of job-b, then the activity
  // job-b already had.
  EXPECT_EQ(take_job_events(f), (std::vector<std::string>{
                                    event("job.finished", R"({"chat_id":"c1","bot_id":"b1","job_id":"job-a"})"),
                                    event("job.started", R"({"chat_id":"c1","bot_id":"b2","job_id":"job-b"})"),
                                    event("job.thinking", R"({"chat_id":"c1","bot_id":"b2"})"),
                                }));
}

TEST(TurnRegistryTest, SentJobsKeepTheirRowUntilTheyFinish) {
  AppFixture f;
  // The fifth value is the runner the job was sent to. Having one is what gives the job a row in
  // `sent_jobs`.
  track_job(f.app(), TrackedJob{"job-s", "c1", "b1", "rt-1", "runner-r", {}});
  auto rows = store::list_sent_jobs(f.app().store);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  // The row's time is compared with the fixture clock read now, so this holds only while that
  // clock stands still.
  EXPECT_EQ(rows->front(), (store::SentJob{"job-s", "c1", "b1", "rt-1", "runner-r", f.clock().wall_seconds()}));
  EXPECT_EQ(f.app().jobs.running_turns.copy().at("job-s").runner_id, "runner-r");
  finish_job(f.app(), "job-s");
  EXPECT_TRUE(store::list_sent_jobs(f.app().store)->empty());
}

TEST(TurnRegistryTest, AllRunningTurnsJoinsThisRunnerAndTheOnlineDevices) {
  AppFixture f;
  const roster::LiveTurn published{"job-2", "c2", "b2", std::nullopt, roster::ThinkingActivity{}};
  f.app().roster.state.with_lock([&](roster::RosterState& s) {
    s.device_turns["dev-d"] = {published, roster::LiveTurn{"job-3", "c1", "b3", std::nullopt, std::nullopt}};
    s.device_turns["dev-off"] = {roster::LiveTurn{"job-9", "c9", "b9", std::nullopt, std::nullopt}};
    // dev-d was online in the latest list though its connection ended since;
    // dev-off is online now but was not when the list came.
    s.turn_machines.insert("dev-d");
    s.online_machines.insert("dev-off");
  });
  track_job(f.app(), local_job("job-1", "c2", "b1"));
  // Sent to dev-d, which publishes it too: listed once, with its copy.
  track_job(f.app(), TrackedJob{"job-2", "c2", "b2", std::nullopt, "dev-d", {}});

  const auto all = all_running_turns(f.app());
  ASSERT_EQ(all.size(), 3u);
  // The tracked copy of job-2 has no activity and the published one is thinking, so equality shows
  // which copy won.
  EXPECT_EQ(all.at("job-2"), published);
  EXPECT_FALSE(all.contains("job-9"));
  // job-1 and job-2 share c2, which is listed once. The ids come sorted, so c1 of job-3 stands
  // first.
  EXPECT_EQ(running_chat_ids(f.app()), (std::vector<std::string>{"c1", "c2"}));
  const auto list = running_turn_list(f.app());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].job_id, "job-1");
  EXPECT_EQ(list[2].job_id, "job-3");
}

TEST(TurnRegistryTest, CancelJobCancelsOnlyThatEntry) {
  AppFixture f;
  // The registry gets copies of these tokens. Copies share one flag, which is how a cancel there
  // shows here.
  CancellationToken one;
  CancellationToken two;
  // Both jobs have the same chat and bot, so only the job id can tell them apart.
  track_job(f.app(), TrackedJob{"job-1", "c1", "b1", std::nullopt, std::nullopt, one});
  track_job(f.app(), TrackedJob{"job-2", "c1", "b1", std::nullopt, std::nullopt, two});
  cancel_job(f.app(), "job-1");
  cancel_job(f.app(), "job-ghost");
  EXPECT_TRUE(one.is_cancelled());
  EXPECT_FALSE(two.is_cancelled());
}

}  // namespace
}  // namespace zelto::jobs
