/*
 * Runs the sync supervisor on a manual clock with scripted sessions in place of real ones, and
 * checks its waits, log lines and recorded relay status. supervise() loads a script, races the
 * supervisor against a token that is cancelled when the script runs out, and moves the clock from
 * deadline to deadline, so the time between two session starts is the wait the supervisor chose.
 * Table cases share one fixture, so each test resets the state it compares. The last tests cover
 * the delay function alone and the sign-in that confirms an unpaired machine, which runs against a
 * fake relay.
 */
#include "runner/src/devices/sync/sync_supervisor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/race.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/tests/devices/sync/sync_fixture.hpp"

namespace zelto::sync {
namespace {

using namespace std::chrono_literals;

// What one scripted session does before it ends.
struct ScriptedRun {
  // An empty status together with fails set stands for an error that came without an HTTP status,
  // such as a silent socket.
  std::optional<std::uint16_t> status;  // the error's status; see `fails`
  bool fails = true;                    // false: a clean end
  bool connected = false;               // the session had connected
  bool completes_pass = false;          // it finished a work pass before ending
  bool wakes = false;                   // a sync.wake arrives while it runs
};

// The other fields keep their defaults, so this session fails without having connected, finished a
// pass or been woken.
ScriptedRun fails_with(std::optional<std::uint16_t> status) { return ScriptedRun{status}; }
ScriptedRun connected_then(std::uint16_t status) { return ScriptedRun{status, true, true}; }
const ScriptedRun clean_end{std::nullopt, false};

// The same text must turn up in the log lines and in the recorded relay error, so changing it here
// means changing the expected strings in the tables.
std::string message_for(std::optional<std::uint16_t> status) {
  return status ? "refused " + std::to_string(*status) : std::string("the sync socket went silent");
}

struct SupervisorTest : testing_support::SyncSetup, ::testing::Test {
  std::deque<ScriptedRun> script;
  // Grows with every scripted session and is not emptied by supervise(). A test that calls
  // supervise() more than once and reads the gaps has to clear it first, or the earlier gaps are
  // counted again.
  std::vector<Clock::TimePoint> starts;
  std::vector<std::uint32_t> attempts_seen;
  // Answers for the unpaired check, used from the front. Once it is empty the check answers false.
  std::deque<bool> unpaired_answers;
  int unpaired_checks = 0;
  // Runs between the supervisor's going idle and the clock moving on,
  // with the number of sessions so far; true when it woke something.
  std::function<bool(std::size_t)> while_waiting;
  // Cancelled by the first session that finds the script empty, which ends the race in
  // supervise().
  CancellationToken script_end;
  // Nothing wakes this, so a session waiting on it stays suspended until the race is over.
  Notify never;

  SupervisorTest() {
    give_machine(true);
    // Takes the events of the setup, so that a later count covers only what the supervisor caused.
    f.take_events();
  }

  Task<relay::RelayStatus> scripted_session(std::shared_ptr<app::App> app, std::uint32_t& attempts) {
    // The supervisor starts one session more than the script holds. That one is not added to
    // starts, so a script of three runs gives two gaps.
    if (script.empty()) {
      script_end.cancel();
      co_await never.wait();
      co_return std::monostate{};
    }
    const ScriptedRun run = script.front();
    script.pop_front();
    starts.push_back(app->clock.now());
    // Noted before the run can reset the count, so this is the value the supervisor passed in.
    attempts_seen.push_back(attempts);
    if (run.connected) app->relay_link.connected = true;
    // The count is the supervisor's own, passed by reference, so clearing it restarts the
    // back-off: after waits of 2 and 4 seconds the next failure waits 2 again.
    if (run.completes_pass) attempts = 0;
    // The wake comes before the session returns, while the supervisor is not waiting yet, so it
    // must be remembered to have an effect on the next wait.
    if (run.wakes) relay_link::wake_sync(*app);
    if (!run.fails) co_return std::monostate{};
    co_return relay::relay_error(message_for(run.status), run.status);
  }

  // Runs the supervisor over `runs` on the manual clock, until the script
  // is used up; gives the seconds between the starts of successive runs.
  std::vector<double> supervise(std::vector<ScriptedRun> runs, std::uint64_t seed = 7) {
    script.assign(runs.begin(), runs.end());
    // A token left cancelled by an earlier call would end the new race at once.
    script_end = CancellationToken();
    SyncSupervisorParts parts{
        [this](std::shared_ptr<app::App> app, std::uint32_t& attempts) { return scripted_session(std::move(app), attempts); },
        [this](std::shared_ptr<app::App>) -> Task<bool> {
          ++unpaired_checks;
          const bool answer = !unpaired_answers.empty() && unpaired_answers.front();
          if (!unpaired_answers.empty()) unpaired_answers.pop_front();
          co_return answer;
        },
        std::mt19937_64(seed)};
    bool done = false;
    // The lambda captures nothing because the lambda object is gone after this statement while the
    // coroutine may still be suspended. Parameters live in the coroutine frame instead.
    spawn_detached(loop.executor(), [](std::shared_ptr<app::App> app, SyncSupervisorParts parts,
                                       CancellationToken end, bool& finished) -> Task<void> {
      Task<void> supervisor = run_sync_supervisor(std::move(app), std::move(parts));
      Task<void> ended = end.cancelled();
      co_await race(std::move(supervisor), std::move(ended));
      finished = true;
    }(f.shared_app(), std::move(parts), script_end, done));
    // Each turn lets all ready work finish, then offers the pause to while_waiting, and only then
    // moves the clock. The limit of 1000 turns makes a supervisor that never gets through its
    // script fail the test instead of hanging it.
    for (int turns = 0; turns < 1000 && !done; ++turns) {
      loop.run_until_idle();
      if (done) break;
      // Runs the loop again with the clock where it is, so a wait that the hook cut short measures
      // as 0 seconds.
      if (while_waiting && while_waiting(starts.size())) continue;
      const auto next = f.clock().next_deadline();
      // Without a deadline nothing is left that could resume the supervisor, and the check below
      // reports it.
      if (!next) break;
      f.clock().advance_to(*next);
    }
    EXPECT_TRUE(done) << "the supervisor stopped starting sessions";
    // Gaps are taken between neighbouring starts, so n recorded sessions give n - 1 values.
    std::vector<double> gaps;
    for (std::size_t i = 1; i < starts.size(); ++i)
      gaps.push_back(std::chrono::duration<double>(starts[i] - starts[i - 1]).count());
    return gaps;
  }

  // The supervisor's lines, without level padding.
  static std::vector<std::string> supervisor_lines(const testing::LogCapture& capture) {
    std::vector<std::string> out;
    for (std::string line : capture.lines()) {
      // Strips the leading spaces, so that level names of different length can be compared from
      // their first letter.
      line.erase(0, line.find_first_not_of(' '));
      out.push_back(line);
    }
    return out;
  }

  int relay_status_events() {
    const std::vector<std::string> names = f.take_event_names();
    return static_cast<int>(std::count(names.begin(), names.end(), "relay.status"));
  }
};

// Whole-second waits with the jitter stripped; checks the jitter's range.
std::vector<int> whole_seconds(const std::vector<double>& gaps) {
  std::vector<int> out;
  for (const double gap : gaps) {
    // The jitter stays below a full second, so rounding down recovers the back-off: 4.62 seconds
    // gives 4 with 0.62 of jitter. The small tolerance covers floating-point error.
    const double whole = std::floor(gap);
    EXPECT_LE(gap - whole, 0.999 + 1e-9) << gap;
    out.push_back(static_cast<int>(whole));
  }
  return out;
}

TEST_F(SupervisorTest, WaitsAndLogsFollowHowEachSessionEnded) {
  struct Case {
    const char* name;
    std::vector<ScriptedRun> runs;
    std::vector<int> waits;  // whole seconds before each later run
    std::vector<std::string> lines;
    // Expected number of times the token is dropped. Each 401 costs one, whether the next session
    // follows at once or after a wait.
    int token_forgets;
  };
  const std::string silent = "error=the sync socket went silent";
  // Each script closes with a clean end, so its last recorded session adds no wait of its own. In
  // the case of two 401s the first retries at once and the second waits 2 seconds, the delay of a
  // first attempt. The 426 case waits 900 seconds both times, as that delay does not grow.
  const Case cases[] = {
      {"clean ends restart at once and quietly", {clean_end, clean_end, clean_end}, {0, 0}, {}, 0},
      {"401 after a connected session signs in again at once",
       {connected_then(401), clean_end},
       {0},
       {"INFO relay; signing in again error=refused 401"},
       1},
      {"two unconnected 401s in a row back off",
       {fails_with(401), fails_with(401), clean_end},
       {0, 2},
       {"INFO relay; signing in again error=refused 401", "WARN relay error=refused 401 retry_in=2"},
       2},
      {"six failures double up to 32 seconds",
       {fails_with({}), fails_with({}), fails_with({}), fails_with({}), fails_with({}), fails_with({}), clean_end},
       {2, 4, 8, 16, 32, 32},
       {"WARN relay " + silent + " retry_in=2", "WARN relay " + silent + " retry_in=4",
        "WARN relay " + silent + " retry_in=8", "WARN relay " + silent + " retry_in=16",
        "WARN relay " + silent + " retry_in=32", "WARN relay " + silent + " retry_in=32"},
       0},
      {"a completed pass starts the back-off again",
       {fails_with({}), fails_with({}), ScriptedRun{std::nullopt, true, true, true}, clean_end},
       {2, 4, 2},
       {"WARN relay " + silent + " retry_in=2", "WARN relay " + silent + " retry_in=4",
        "WARN relay " + silent + " retry_in=2"},
       0},
      {"a wake during a failing session skips the wait",
       {ScriptedRun{std::nullopt, true, false, false, true}, clean_end},
       {0},
       {"INFO relay; connecting again after a wake " + silent},
       0},
      {"426 waits 900 seconds",
       {fails_with(426), fails_with(426), clean_end},
       {900, 900},
       {"WARN relay error=refused 426 retry_in=900", "WARN relay error=refused 426 retry_in=900"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The relay and its counter outlive a case, so the count has to start from zero each time.
    f.relay().token_forgets = 0;
    starts.clear();
    // Must exist before the supervisor runs to see its lines. It is made anew per case, so lines
    // of the previous case do not mix in.
    testing::LogCapture capture("zelto::sync=info");
    EXPECT_EQ(whole_seconds(supervise(c.runs)), c.waits);
    EXPECT_EQ(supervisor_lines(capture), c.lines);
    EXPECT_EQ(f.relay().token_forgets.load(), c.token_forgets);
  }
}

// Sessions that end cleanly without ever waiting (a brief sync with no
// relay) must still let the task that stops the supervisor run.
TEST_F(SupervisorTest, SessionsThatEndAtOnceLeaveTheLoopToOthers) {
  // Lives on the test's stack and is shared by reference with the sessions and with both spawned
  // tasks.
  struct Counts {
    int sessions = 0;
    bool stopped = false;
    Notify stop;
    Notify never;
  } counts;
  SyncSupervisorParts parts{
      [&counts](std::shared_ptr<app::App>, std::uint32_t&) -> Task<relay::RelayStatus> {
        // A bound so that a starving loop fails the test instead of hanging it.
        if (++counts.sessions > 1000) co_await counts.never.wait();
        co_return std::monostate{};
      },
      [](std::shared_ptr<app::App>) -> Task<bool> { co_return false; }, std::mt19937_64(1)};
  // Spawned before the task that stops it, so the supervisor is queued first and has to give up
  // the loop for the other to run at all.
  spawn_detached(loop.executor(), [](std::shared_ptr<app::App> app, SyncSupervisorParts parts, Counts& c) -> Task<void> {
    Task<void> supervisor = run_sync_supervisor(std::move(app), std::move(parts));
    Task<void> stopped = c.stop.wait();
    co_await race(std::move(supervisor), std::move(stopped));
    c.stopped = true;
  }(f.shared_app(), std::move(parts), counts));
  // Its wake can only happen once the supervisor has let go of the loop.
  spawn_detached(loop.executor(), [](Counts& c) -> Task<void> {
    c.stop.wake();
    co_return;
  }(counts));
  loop.run_until_idle();
  EXPECT_TRUE(counts.stopped);
  // A small count shows that the supervisor gives way between sessions. If it gave way only when a
  // session waits, the count would have passed 1000.
  EXPECT_LT(counts.sessions, 10);
}

TEST_F(SupervisorTest, SessionsSeeTheAttemptCountOfTheBackOff) {
  // The count goes up with each failure, and the clean end in third place sets it back, so the
  // fourth session sees 0 and the fifth sees 1.
  supervise({fails_with({}), fails_with({}), clean_end, fails_with({}), clean_end});
  EXPECT_EQ(attempts_seen, (std::vector<std::uint32_t>{0, 1, 2, 0, 1}));
}

TEST_F(SupervisorTest, UpdateRequiredIsAnnouncedOnceAndTheErrorLeftAlone) {
  supervise({fails_with(426), fails_with(426), clean_end});
  EXPECT_TRUE(f.app().relay_link.update_required.load());
  // The second 426 and the clean end after it add no further event.
  EXPECT_EQ(relay_status_events(), 1);
  EXPECT_FALSE(f.app().relay_link.error.copy().has_value());
}

TEST_F(SupervisorTest, FailuresBeforeConnectingAreRecordedAndUnknownMachineOnlyWithoutIdentity) {
  struct Case {
    bool holds_identity;
    std::optional<std::uint16_t> status;
    bool connected;
    std::optional<roster::RelayError> recorded;
  };
  // A 404 sets the flag only while no identity is held; with one it is recorded as an ordinary
  // refusal. The first unconnected 401 leaves no error, since it only leads to another sign-in.
  const Case cases[] = {
      {false, 404, false, roster::RelayError{"refused 404", true}},
      {true, 404, false, roster::RelayError{"refused 404", false}},
      {false, 500, false, roster::RelayError{"refused 500", false}},
      {false, std::nullopt, false, roster::RelayError{"the sync socket went silent", false}},
      // A session that had connected shows as disconnected, its error clear.
      {false, 404, true, std::nullopt},
      {false, 401, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status.value_or(0)) + (c.holds_identity ? " with identity" : "") +
                 (c.connected ? " connected" : ""));
    // An identity given in an earlier case would otherwise still be there and change how the 404
    // is recorded.
    f.app().identity.file.with_lock([](std::optional<identity::IdentityFile>& file) { file.reset(); });
    if (c.holds_identity) give_identity();
    relay_link::set_relay_status(f.app(), std::nullopt);
    ScriptedRun run = fails_with(c.status);
    run.connected = c.connected;
    supervise({run, clean_end});
    // Read after the clean end that follows the failure, so this also shows that a clean end does
    // not erase a recorded error.
    EXPECT_EQ(f.app().relay_link.error.copy(), c.recorded);
    EXPECT_FALSE(f.app().relay_link.connected.load());
  }
}

TEST_F(SupervisorTest, GoneNeverForgetsTheIdentityAndAConfirmedOneStopsSyncUntilTheRelayIsSetAgain) {
  // A confirmed 410 halts sync, and the next session starts as soon as the relay URL is set, hence
  // a wait of 0. An unconfirmed one goes through the normal back-off of 2 seconds.
  struct Case {
    bool confirmed;
    std::vector<int> waits;
  };
  const Case cases[] = {
      {true, {0}},
      {false, {2}},
  };
  const roster::RelayError refused{std::string(refused_device_text), true};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.confirmed ? "confirmed" : "not confirmed");
    give_identity();
    give_machine(true);
    unpaired_checks = 0;
    starts.clear();
    unpaired_answers = {c.confirmed};
    relay_link::set_relay_status(f.app(), std::nullopt);
    testing::LogCapture capture("zelto::sync=info");
    bool stopped_seen = false;
    while_waiting = [&](std::size_t runs_so_far) {
      // Acts once, in the pause after the first session. Returning false otherwise lets the clock
      // move on, which the unconfirmed case needs to get past its timer.
      if (!c.confirmed || stopped_seen || runs_so_far != 1) return false;
      // Stopped: no timer is set, the identity and the refusal are there.
      stopped_seen = true;
      EXPECT_FALSE(f.clock().next_deadline().has_value());
      EXPECT_TRUE(identity::holds_machine_record(f.app()));
      EXPECT_EQ(f.app().relay_link.error.copy(), refused);
      // Setting the relay URL is what brings the halted supervisor back. Without it the loop in
      // supervise() would find no deadline and give up.
      EXPECT_TRUE(relay_link::set_relay_url(f.app(), "https://relay.test").ok());
      return true;
    };
    EXPECT_EQ(whole_seconds(supervise({fails_with(410), clean_end})), c.waits);
    // The hook refers to locals of this iteration, so it must not be left in place after them.
    while_waiting = {};
    // The 410 is checked once, and the clean end asks for no check.
    EXPECT_EQ(unpaired_checks, 1);
    EXPECT_EQ(stopped_seen, c.confirmed);
    EXPECT_TRUE(identity::holds_machine_record(f.app()));
    EXPECT_TRUE(f.app().identity.file.copy().has_value());
    const std::vector<std::string> lines = supervisor_lines(capture);
    const bool logged = std::count(lines.begin(), lines.end(), "ERROR " + std::string(refused_device_text)) == 1;
    EXPECT_EQ(logged, c.confirmed);
    // Without confirmation the 410 is stored like other failures, with its own message and the
    // flag off.
    if (!c.confirmed) {
      EXPECT_EQ(f.app().relay_link.error.copy(), (roster::RelayError{"refused 410", false}));
    }
  }
}

// A local write during an outage waits for the timer like any other; a
// wake, a new relay or a forgotten identity do not.
TEST_F(SupervisorTest, OnlyAWakeOrNewSettingsEndTheWaitBeforeItsTime) {
  struct Case {
    const char* name;
    std::function<void(app::App&)> during_wait;
    int waited;
  };
  const Case cases[] = {
      {"blob queued", [](app::App& app) { app.sync_wake.notify_waiters(); }, 2},
      {"many blobs queued",
       [](app::App& app) {
         for (int i = 0; i < 50; ++i) app.sync_wake.notify_waiters();
       },
       2},
      {"sync.wake", [](app::App& app) { relay_link::wake_sync(app); }, 0},
      {"relay URL set", [](app::App& app) { EXPECT_TRUE(relay_link::set_relay_url(app, "https://other.test").ok()); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    starts.clear();
    bool fired = false;
    // Fires once, during the first wait. It returns true even for cases that should not end the
    // wait, so the loop runs again at the same time; if the wait still holds, the next turn moves
    // the clock and 2 seconds are measured.
    while_waiting = [&](std::size_t runs_so_far) {
      if (fired || runs_so_far != 1) return false;
      fired = true;
      c.during_wait(f.app());
      return true;
    };
    EXPECT_EQ(whole_seconds(supervise({fails_with({}), clean_end})), (std::vector<int>{c.waited}));
    EXPECT_TRUE(fired);
  }
  while_waiting = {};
}

TEST_F(SupervisorTest, JitterStaysWithinASecondAndVariesWithTheSeed) {
  std::vector<double> fractions;
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    starts.clear();
    // Each run has one failure and so one gap, made of the 2 second delay plus the jitter drawn
    // from this seed.
    const std::vector<double> gaps = supervise({fails_with({}), clean_end}, seed);
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_GE(gaps[0], 2.0);
    EXPECT_LE(gaps[0], 2.999 + 1e-9);
    fractions.push_back(gaps[0]);
  }
  std::sort(fractions.begin(), fractions.end());
  // After sorting, unequal ends mean that at least two of the six seeds gave different jitter.
  EXPECT_NE(fractions.front(), fractions.back());
}

// The delay is two to the power of the attempt, so attempt 4 gives 16, and it is capped at 32 from
// attempt 5 on. The largest possible count must still give 32 and not overflow. A 426 gives 900
// whatever the attempt.
TEST(SyncRetryDelay, DoublesToThirtyTwoAndWaitsLongForAnUpdate) {
  const std::uint32_t max_attempts = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(sync_retry_delay_secs(1, std::nullopt), 2u);
  EXPECT_EQ(sync_retry_delay_secs(4, 500), 16u);
  EXPECT_EQ(sync_retry_delay_secs(5, std::nullopt), 32u);
  EXPECT_EQ(sync_retry_delay_secs(max_attempts, std::nullopt), 32u);
  EXPECT_EQ(sync_retry_delay_secs(1, 426), 900u);
  EXPECT_EQ(sync_retry_delay_secs(max_attempts, 426), 900u);
}

Task<relay::RelayResult<bool>> confirmation(std::shared_ptr<app::App> app) {
  co_return co_await relay_confirms_unpaired(std::move(app));
}

// The confirming sign-in against the fake relay.
struct UnpairedCheckTest : testing_support::SyncSetup, ::testing::Test {
  UnpairedCheckTest() : SyncSetup(true) { give_machine(true); }
  // False covers both a relay that still accepts the machine and a check that failed, since
  // neither proves the machine is unpaired.
  bool confirms() {
    relay::RelayResult<bool> confirmed = drive(confirmation(f.shared_app()));
    return confirmed.ok() && *confirmed;
  }
};

TEST_F(UnpairedCheckTest, OnlyARefusedFreshSignInConfirms) {
  register_on_relay();
  EXPECT_FALSE(confirms());
  // The check drops the stored token first, so that the answer comes from a new sign-in and not
  // from an old token.
  EXPECT_GE(f.relay().token_forgets.load(), 1);
  relay.forget_machine(own_id());
  EXPECT_TRUE(confirms());
  // The relay has already forgotten the machine here, yet a 500 says nothing about pairing and
  // must not count as a confirmation.
  relay.script("POST /v1/auth/challenge", testing::FakeReply::with_body(500, R"({"error":"down"})"));
  EXPECT_FALSE(confirms());
  relay.script("POST /v1/auth/challenge", testing::FakeReply::with_body(410, R"({"error":"gone"})"));
  EXPECT_TRUE(confirms());
}

TEST_F(UnpairedCheckTest, NoConfirmationWithoutSomethingToSignInWith) {
  // With the machine forgotten, a sign-in would be refused and confirm. The false result below
  // therefore comes from the missing machine file alone.
  relay.forget_machine(own_id());
  f.app().identity.machine.with_lock([](std::optional<identity::MachineFile>& file) { file.reset(); });
  EXPECT_FALSE(confirms());
}

}  // namespace
}  // namespace zelto::sync
