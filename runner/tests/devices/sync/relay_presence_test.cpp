/*
 * Checks which registered machines count as overdue, what a sync session's reset announces, and
 * when this machine's key is published. The overdue tests write registration times straight into
 * the roster state and run the update, whose result tells whether the overdue set changed. A
 * machine still too young leaves one sleeper on the manual clock. Advancing that clock and then
 * running the loop until idle makes the re-check happen with no further call from the test.
 */
#include "runner/src/devices/sync/relay_presence.hpp"

#include <gtest/gtest.h>

#include "runner/tests/devices/sync/sync_fixture.hpp"

namespace zelto::sync {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;

constexpr std::int64_t wall_now = 1'700'000'000;  // the manual clock's wall time

struct PresenceTest : testing_support::SyncSetup, ::testing::Test {
  PresenceTest() : SyncSetup(true) {
    give_machine(true);
    // The tests compare whole lists of event names, so whatever the setup raised is dropped first.
    f.take_events();
  }

  void registered(std::string id, std::int64_t at) {
    f.app().roster.state.with_lock([&](roster::RosterState& s) { s.machine_registered_at[std::move(id)] = at; });
  }
  void catch_up_done() {
    f.app().roster.state.with_lock([](roster::RosterState& s) { s.first_catch_up_done = true; });
  }
  bool update() { return loop.run(update_overdue_machines(f.shared_app())); }
  std::set<std::string> overdue() { return f.app().roster.state.copy().overdue_machines; }
};

TEST_F(PresenceTest, ResetSyncSessionAnnouncesOnlyWhatChanged) {
  struct Case {
    bool connected;
    bool anyone_online;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {false, false, {}},
      {true, false, {"relay.status"}},
      {false, true, {"roster.changed"}},
      {true, true, {"relay.status", "roster.changed"}},
  };
  for (const Case& c : cases) {
    f.app().relay_link.connected = c.connected;
    f.app().roster.state.with_lock([&](roster::RosterState& s) {
      s.online_machines.clear();
      // Set in every case and expected to survive the reset, which clears only the online
      // machines. The later is_device_online check shows that an entry here alone does not make a
      // device online.
      s.turn_machines = {"dev-b"};
      if (c.anyone_online) s.online_machines.insert("dev-b");
    });
    EXPECT_EQ(reset_sync_session(f.app()), c.connected);
    EXPECT_EQ(f.take_event_names(), c.events) << c.connected << c.anyone_online;
    EXPECT_FALSE(f.app().relay_link.connected.load());
    const auto state = f.app().roster.state.copy();
    EXPECT_TRUE(state.online_machines.empty());
    EXPECT_EQ(state.turn_machines, (std::set<std::string>{"dev-b"}));
    EXPECT_FALSE(is_device_online(state, "dev-b"));
  }
}

TEST_F(PresenceTest, NothingIsOverdueBeforeTheFirstCatchUp) {
  // A registration at time 0 is far beyond the limit, so only the unfinished catch-up keeps it
  // out. No re-check is scheduled either.
  registered("machine-x", 0);
  EXPECT_FALSE(update());
  EXPECT_TRUE(overdue().empty());
  EXPECT_EQ(f.clock().sleepers(), 0u);
}

TEST_F(PresenceTest, MachinesWithoutADeviceRecordAreOverdueAfterTenMinutes) {
  catch_up_done();
  f.add_device(AppFixture::sample_device("dev-known", "Known"));
  // The limit is inclusive: 600 seconds old is overdue at once, while machine-new at 599 has one
  // second left.
  registered("machine-old", wall_now - 600);
  registered("dev-known", 0);
  registered(own_id(), 0);  // without its own Device record
  registered("machine-new", wall_now - 599);
  EXPECT_TRUE(update());
  EXPECT_EQ(overdue(), (std::set<std::string>{"machine-old"}));
  EXPECT_FALSE(update()) << "unchanged";
  // Many listings with the same pending machine keep one re-check.
  EXPECT_EQ(f.clock().sleepers(), 1u);

  f.take_events();
  // Brings machine-new to exactly 600 seconds. The pending re-check adds it and announces the
  // change, and with nobody left to wait for, no sleeper remains.
  f.clock().advance(1s);
  loop.run_until_idle();
  EXPECT_EQ(overdue(), (std::set<std::string>{"machine-new", "machine-old"}));
  EXPECT_EQ(f.take_event_names(), (std::vector<std::string>{"roster.changed"}));
  EXPECT_EQ(f.clock().sleepers(), 0u);

  // A Device record arriving takes the machine out.
  f.add_device(AppFixture::sample_device("machine-new", "New"));
  EXPECT_TRUE(update());
  EXPECT_EQ(overdue(), (std::set<std::string>{"machine-old"}));
}

TEST_F(PresenceTest, AnEarlierDueTimeReplacesThePendingRecheck) {
  catch_up_done();
  // Due in 500 seconds, while machine-soon below is due in 10. The clock therefore moves 10 and
  // then 490 seconds to reach each due time exactly.
  registered("machine-late", wall_now - 100);
  EXPECT_FALSE(update());
  registered("machine-soon", wall_now - 590);
  EXPECT_FALSE(update());
  f.clock().advance(10s);
  loop.run_until_idle();
  EXPECT_EQ(overdue(), (std::set<std::string>{"machine-soon"}));
  // The replaced re-check ended; the one for machine-late is pending.
  EXPECT_EQ(f.clock().sleepers(), 1u);
  f.clock().advance(490s);
  loop.run_until_idle();
  EXPECT_EQ(overdue(), (std::set<std::string>{"machine-late", "machine-soon"}));
}

TEST_F(PresenceTest, PublishesThisMachinesKeyOncePerChange) {
  // Subscribed before the first publish, so that has_changed reports that publish and then stays
  // false for an equal key or an unreadable secret.
  auto watcher = f.app().relay_link.sync_machine_id.subscribe();
  publish_machine_pubkey(f.app(), machine.secret_text());
  EXPECT_TRUE(watcher.has_changed());
  EXPECT_EQ(watcher.value_and_mark_seen(), machine.signing_public_key_text());
  EXPECT_EQ(machine.signing_public_key_text().find('='), std::string::npos);
  publish_machine_pubkey(f.app(), machine.secret_text());
  EXPECT_FALSE(watcher.has_changed());
  publish_machine_pubkey(f.app(), "not a key");
  EXPECT_FALSE(watcher.has_changed());
  EXPECT_EQ(watcher.value(), machine.signing_public_key_text());
}

}  // namespace
}  // namespace zelto::sync
