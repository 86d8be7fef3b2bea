/*
 * Checks how a machine list read from the relay changes the roster: which Devices stay, who is
 * online, registration times, box keys, turns and held machine blobs. Most tests seed roster and
 * store with given(), set the relay's listing with list_on_relay(), run list() and compare a
 * Picture taken from state and store. Reading the events also removes them, so they are checked
 * between one list and the next. The last tests add machine blobs, which a list applies, drops or
 * leaves held.
 */
#include "runner/src/devices/sync/machine_list.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/src/devices/sync/machine_blob_application.hpp"
#include "runner/src/devices/sync/relay_presence.hpp"
#include "runner/src/state/roster/devices.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/jobs/turn_registry.hpp"
#include "runner/src/state/store/device_turns.hpp"
#include "runner/src/state/store/roster_tables.hpp"
#include "runner/tests/support/store_fixture.hpp"
#include "runner/tests/devices/sync/sync_fixture.hpp"

namespace zelto::sync {
namespace {

using testing::AppFixture;
using testing::FakeRelay;
using testing::FakeReply;

// Stands for this Device's id in the tables, which are written before the set-up that knows the id
// exists. id() and name() translate between the two.
constexpr const char* own = "(own)";

struct Listed {
  std::string id;
  bool online = true;
  std::int64_t last_seen = 0;
  std::int64_t created_at = 0;
  // Left empty, the relay lists "box-listed-" followed by the id as the key.
  std::string box = "";
};

// The state that a list may change, with this Device's id written "(own)".
struct Picture {
  // The roster's order counts in a comparison; the other members are sets and maps, where it does
  // not.
  std::vector<std::string> devices;
  std::set<std::string> online;
  std::set<std::string> turn_machines;
  std::map<std::string, std::int64_t> seen;
  std::map<std::string, std::int64_t> registered_at;
  // Read from the store and not from the roster state, so turns dropped in memory alone still show
  // up.
  std::set<std::string> stored_turns;
  friend bool operator==(const Picture&, const Picture&) = default;
};

std::string describe(const Picture& p) {
  std::string out = "devices:";
  for (const auto& d : p.devices) out += " " + d;
  out += "; online:";
  for (const auto& d : p.online) out += " " + d;
  out += "; turns:";
  for (const auto& d : p.turn_machines) out += " " + d;
  out += "; seen:";
  for (const auto& [d, t] : p.seen) out += " " + d + "=" + std::to_string(t);
  out += "; registered:";
  for (const auto& [d, t] : p.registered_at) out += " " + d + "=" + std::to_string(t);
  out += "; stored turns:";
  for (const auto& d : p.stored_turns) out += " " + d;
  return out;
}

struct ListSetup : testing_support::SyncSetup {
  std::string token;
  const roster::LiveTurn turn{"job-b", "c1", "bot-b", std::nullopt, std::nullopt};

  ListSetup() : SyncSetup(true) {
    give_machine(true);
    token = sign_in();
    relay.set_presence(own_id(), FakeRelay::Presence{});
    // Leaves this Device unlisted at the start, so each test decides with an {own} entry whether
    // the relay shows it.
    relay.forget_machine(own_id());
  }

  std::string name(const std::string& id) const { return id == own_id() ? own : id; }
  std::string id(const std::string& name) const { return name == own ? own_id() : name; }

  void given(const std::vector<std::string>& devices, const std::set<std::string>& online,
             const std::set<std::string>& with_turns) {
    for (const auto& device : devices) {
      roster::Device d = AppFixture::sample_device(id(device), device);
      if (device == "dev-empty-box") d.box_pubkey.clear();
      f.add_device(d);
    }
    f.app().roster.state.with_lock([&](roster::RosterState& s) {
      for (const auto& o : online) s.online_machines.insert(id(o));
      s.turn_machines = s.online_machines;
      // with_turns is used as it stands, without id(), so it takes real ids and not the (own)
      // mark. The turn goes into memory here and into the store below, since a list has to clear
      // both.
      for (const auto& device : with_turns) s.device_turns[device] = {turn};
    });
    for (const auto& device : with_turns) EXPECT_TRUE(store::write_device_turn(f.app().store, device, {&turn, 1}).ok());
    f.take_events();
  }

  void list_on_relay(const std::vector<Listed>& listed) {
    for (const Listed& m : listed) {
      relay.register_machine(id(m.id), m.box.empty() ? "box-listed-" + m.id : m.box);
      // Built in place: moving temporaries into the optionals makes GCC 12 at -O1
      // warn of an uninitialized vector inside json::Value's variant.
      FakeRelay::Presence presence;
      presence.online.emplace(m.online);
      presence.last_seen.emplace(static_cast<long long>(m.last_seen));
      presence.created_at.emplace(static_cast<long long>(m.created_at));
      relay.set_presence(id(m.id), std::move(presence));
    }
  }

  // Passes no held blobs; a test that needs them calls list_relay_machines itself.
  relay::RelayStatus list() { return loop.run(list_relay_machines(f.shared_app(), relay.url(), token)); }

  Picture picture() {
    Picture p;
    f.app().roster.state.with_lock([&](const roster::RosterState& s) {
      for (const auto& d : s.devices) p.devices.push_back(name(d.id));
      for (const auto& o : s.online_machines) p.online.insert(name(o));
      for (const auto& o : s.turn_machines) p.turn_machines.insert(name(o));
      for (const auto& [d, t] : s.device_seen) p.seen[name(d)] = t;
      for (const auto& [d, t] : s.machine_registered_at) p.registered_at[name(d)] = t;
    });
    auto stored = store::load_local_store(f.app().store);
    EXPECT_TRUE(stored.ok());
    for (const auto& [d, turns] : stored->device_turns) p.stored_turns.insert(d);
    return p;
  }

  // Takes the events out as it looks, so the next call sees just what came after this one.
  bool sent_roster_changed() {
    const auto names = f.take_event_names();
    return std::count(names.begin(), names.end(), "roster.changed") > 0;
  }
};

struct MachineListTest : ListSetup, ::testing::Test {};

TEST_F(MachineListTest, BringsTheRosterInLineWithTheRelay) {
  struct Case {
    const char* name;
    std::vector<std::string> devices;
    std::set<std::string> online_before;
    std::set<std::string> with_turns;
    std::vector<Listed> listed;
    Picture after;
    bool event;
  };
  // The event is expected where a roster Device goes or its online state changes. In the fourth
  // case B was offline before and loses only its turns, and in the last machine-x is no Device of
  // the roster, so both stay silent. This Device keeps its roster place even when unlisted, but no
  // longer counts as online.
  const Case cases[] = {
      {"this Device and B online", {own, "dev-b"}, {}, {},
       {{own, true, 10, 0}, {"dev-b", true, 20, 0}},
       {{own, "dev-b"}, {own, "dev-b"}, {own, "dev-b"}, {{own, 10}, {"dev-b", 20}}, {{own, 0}, {"dev-b", 0}}, {}},
       true},
      {"B no longer listed", {own, "dev-b"}, {own, "dev-b"}, {"dev-b"},
       {{own, true, 10, 0}},
       {{own}, {own}, {own}, {{own, 10}}, {{own, 0}}, {}},
       true},
      {"B listed offline, online before", {own, "dev-b"}, {own, "dev-b"}, {"dev-b"},
       {{own, true, 10, 0}, {"dev-b", false, 20, 0}},
       {{own, "dev-b"}, {own}, {own}, {{own, 10}, {"dev-b", 20}}, {{own, 0}, {"dev-b", 0}}, {}},
       true},
      {"B listed offline, offline before", {own, "dev-b"}, {own}, {"dev-b"},
       {{own, true, 10, 0}, {"dev-b", false, 20, 0}},
       {{own, "dev-b"}, {own}, {own}, {{own, 10}, {"dev-b", 20}}, {{own, 0}, {"dev-b", 0}}, {}},
       false},
      {"this machine missing from the list", {own, "dev-b"}, {own, "dev-b"}, {},
       {{"dev-b", true, 20, 0}},
       {{own, "dev-b"}, {"dev-b"}, {"dev-b"}, {{"dev-b", 20}}, {{"dev-b", 0}}, {}},
       true},
      {"an unknown machine", {own}, {own}, {},
       {{own, true, 10, 0}, {"machine-x", true, 30, 40}},
       {{own}, {own, "machine-x"}, {own, "machine-x"}, {{own, 10}, {"machine-x", 30}}, {{own, 0}, {"machine-x", 40}}, {}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A set-up of its own for each case, since a shared App would carry Devices and turns over
    // into the next.
    ListSetup t;
    t.given(c.devices, c.online_before, c.with_turns);
    t.list_on_relay(c.listed);
    const auto listed = t.list();
    ASSERT_TRUE(listed.ok()) << listed.error().message;
    const Picture after = t.picture();
    EXPECT_EQ(after, c.after) << describe(after);
    EXPECT_EQ(t.sent_roster_changed(), c.event);
    // The same list again changes nothing and says nothing.
    ASSERT_TRUE(t.list().ok());
    EXPECT_EQ(t.picture(), c.after);
    EXPECT_FALSE(t.sent_roster_changed());
  }
}

TEST_F(MachineListTest, DevicesWithoutABoxKeyTakeTheListedOne) {
  given({own, "dev-empty-box", "dev-b"}, {}, {});
  list_on_relay({{own}, {"dev-empty-box", true, 0, 0, "box-from-relay"}, {"dev-b", true, 0, 0, "other-box"}});
  ASSERT_TRUE(list().ok());
  EXPECT_EQ(roster::find_device(f.app(), "dev-empty-box")->box_pubkey, "box-from-relay");
  // A key the roster already has is kept although the relay lists another. The listed one is
  // remembered apart, in machine_box_keys.
  EXPECT_EQ(roster::find_device(f.app(), "dev-b")->box_pubkey, "box-dev-b");
  EXPECT_EQ(f.app().roster.state.copy().machine_box_keys.at("dev-b"), "other-box");
}

TEST_F(MachineListTest, RegistrationTimesMoveOntoThisComputersClock) {
  // The manual clock reads 1700000000.
  struct Case {
    std::optional<json::Value> now;
    std::int64_t registered_at;
  };
  // The relay's now gives the offset: 1700000000 - 1699999990 = 10 turns 900 into 910, and a relay
  // 100 seconds ahead turns it into 800. A missing now, a fraction or a string leaves 900 as
  // listed.
  const Case cases[] = {
      {std::nullopt, 900},
      {json::Value(1699999990LL), 910},
      {*json::parse("1700000000.5"), 900},
      {json::Value("1699999990"), 900},
      {json::Value(1700000100LL), 800},
  };
  for (const Case& c : cases) {
    relay.set_relay_now(c.now);
    list_on_relay({{own, true, 0, 900}});
    ASSERT_TRUE(list().ok());
    EXPECT_EQ(f.app().roster.state.copy().machine_registered_at.at(own_id()), c.registered_at);
  }
}

TEST_F(MachineListTest, OnlyAWellFormedListChangesAnything) {
  given({own, "dev-b"}, {own, "dev-b"}, {"dev-b"});
  const Picture before = picture();
  // In order: no body, no machines key, an object where the array belongs, and an entry whose
  // last_seen is a fraction.
  const FakeReply replies[] = {
      FakeReply::with_body(204, ""),
      FakeReply::with_body(200, R"({"now":5})"),
      FakeReply::with_body(200, R"({"machines":{}})"),
      FakeReply::with_body(200, R"({"machines":[{"machine_pubkey":"dev-b","box_pubkey":"b","last_seen":1.5,)"
                                R"("created_at":1,"online":true}]})"),
  };
  for (const FakeReply& reply : replies) {
    relay.script("GET /v1/machines", reply);
    const auto listed = list();
    ASSERT_FALSE(listed.ok());
    EXPECT_TRUE(listed.error().message.starts_with("machine list: ")) << listed.error().message;
    // The relay did answer with success, so the error carries no status. The 500 below passes on
    // both its status and the relay's own text.
    EXPECT_FALSE(listed.error().status);
    EXPECT_EQ(picture(), before) << describe(picture());
    EXPECT_FALSE(sent_roster_changed());
  }
  relay.script("GET /v1/machines", FakeReply::with_body(500, R"({"error":"down"})"));
  EXPECT_EQ(list().error(), (relay::RelayCallError{"down", 500}));
  EXPECT_EQ(picture(), before);

  // An explicit empty list is the relay's word: only this Device stays.
  relay.script("GET /v1/machines", FakeReply::with_body(200, R"({"machines":[]})"));
  ASSERT_TRUE(list().ok());
  EXPECT_EQ(picture().devices, (std::vector<std::string>{own}));
  EXPECT_TRUE(picture().stored_turns.empty());
}

TEST_F(MachineListTest, OtherDevicesTurnsStayShownUntilTheNextList) {
  given({own, "dev-b"}, {}, {});
  list_on_relay({{own}, {"dev-b"}});
  ASSERT_TRUE(list().ok());
  roster::apply_device_turns(f.app(), "dev-b", {turn});
  EXPECT_TRUE(jobs::all_running_turns(f.app()).contains("job-b"));
  // The connection ends: nobody is online, the turns are still shown.
  reset_sync_session(f.app());
  EXPECT_TRUE(f.app().roster.state.copy().online_machines.empty());
  EXPECT_TRUE(jobs::all_running_turns(f.app()).contains("job-b"));
  // The next list reports B offline: its turns go.
  list_on_relay({{"dev-b", false}});
  ASSERT_TRUE(list().ok());
  EXPECT_FALSE(jobs::all_running_turns(f.app()).contains("job-b"));
  EXPECT_TRUE(picture().stored_turns.empty());
}

TEST_F(MachineListTest, AStoreThatRefusesTheDeleteIsLoggedAndTheRestHandled) {
  given({own, "dev-b", "dev-c"}, {own, "dev-b", "dev-c"}, {"dev-b", "dev-c"});
  // Makes SQLite refuse to delete the row of dev-b, while that of dev-c can go. Both rows were
  // written by given() above.
  testing::execute_sql(f.app().store,
                       "CREATE TRIGGER refuse_b BEFORE DELETE ON device_turns WHEN old.id = 'dev-b' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  list_on_relay({{own}});
  // Captured from trace up, so the single line below also shows that the list logged nothing else
  // under this target.
  testing::LogCapture capture("zelto::sync=trace");
  ASSERT_TRUE(list().ok());
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ERROR dropping another Device's turns error="), std::string::npos) << lines[0];
  EXPECT_EQ(picture().stored_turns, (std::set<std::string>{"dev-b"}));
  // In memory the turns of both Devices are gone, although the row of dev-b outlives the refused
  // delete.
  EXPECT_TRUE(f.app().roster.state.copy().device_turns.empty());
}

}  // namespace
}  // namespace zelto::sync

namespace zelto::sync {
namespace {

// A machine blob held for a Device the last list lacked is applied by the
// list that shows it with the same box key, and dropped by one that shows
// another; a Device still missing stays held.
TEST_F(MachineListTest, AListAppliesTheHeldMachineBlobsItShows) {
  HeldMachineBlobs held;
  const auto blob = [](const std::string& id, const std::string& box) {
    roster::Device device = AppFixture::sample_device(id, "Device " + id);
    device.box_pubkey = box;
    return roster::MachineBlob{device, {}};
  };
  // The relay lists "box-listed-" plus the id, so the key of dev-a matches and that of dev-b does
  // not. dev-c is not listed and is the one blob still held at the end.
  held.hold(blob("dev-a", "box-listed-dev-a"));
  held.hold(blob("dev-b", "box-of-someone-else"));
  held.hold(blob("dev-c", "box-listed-dev-c"));
  list_on_relay({{"dev-a"}, {"dev-b"}});
  testing::LogCapture log("zelto::sync=warn");
  ASSERT_TRUE(loop.run(list_relay_machines(f.shared_app(), relay.url(), token, &held)).ok());
  EXPECT_EQ(picture().devices, (std::vector<std::string>{"dev-a"}));
  EXPECT_EQ(held.size(), 1u);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("machine blob does not match the relay's machine list device=dev-b"),
            std::string::npos);
}

}  // namespace
}  // namespace zelto::sync

namespace zelto::sync {
namespace {

// A Device the relay stops listing is dropped; listed again, it comes back
// only by a machine blob made after the one taken from it, never by that
// one listed again.
TEST_F(MachineListTest, ADeviceTheRelayDroppedComesBackOnlyByALaterBlob) {
  HeldMachineBlobs held;
  roster::Device device = AppFixture::sample_device("dev-a", "Laptop");
  device.box_pubkey = "box-listed-dev-a";
  device.updated_at = 100;
  // The list comes before the blob so that the blob is applied at once. Without a list it would be
  // held, as happens after the restart below.
  list_on_relay({{"dev-a"}});
  ASSERT_TRUE(list().ok());
  ASSERT_TRUE(apply_machine_blob(f.app(), held, roster::MachineBlob{device, {}}).ok());
  ASSERT_EQ(picture().devices, (std::vector<std::string>{"dev-a"}));

  relay.forget_machine("dev-a");
  // Dropping the Device records the lowest updated_at accepted from now on, one past the blob
  // taken from it: 100 + 1 = 101, the held=101 of the log line.
  ASSERT_TRUE(list().ok());
  ASSERT_TRUE(picture().devices.empty());

  list_on_relay({{"dev-a"}});
  ASSERT_TRUE(list().ok());
  testing::LogCapture log("zelto::sync=warn");
  ASSERT_TRUE(apply_machine_blob(f.app(), held, roster::MachineBlob{device, {}}).ok());
  EXPECT_TRUE(picture().devices.empty());
  // The blob is refused outright; were it held, the next list could bring the Device back.
  EXPECT_EQ(held.size(), 0u);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("refused a machine blob older than the one held or than its removal device=dev-a "
                                "updated_at=100 held=101"),
            std::string::npos)
      << log.lines()[0];

  // Stored: a restart does not forget it.
  f.open();
  give_machine(true);
  ASSERT_TRUE(apply_machine_blob(f.app(), held, roster::MachineBlob{device, {}}).ok());
  EXPECT_TRUE(picture().devices.empty());

  // 101 equals the recorded bound and is accepted, so the bound itself counts as later.
  device.updated_at = 101;
  ASSERT_TRUE(apply_machine_blob(f.app(), held, roster::MachineBlob{device, {}}).ok());
  EXPECT_EQ(held.size(), 1u);  // the list of this process has yet to show it
  // held has to be passed here, since list() leaves it out and the blob would stay where it is.
  ASSERT_TRUE(loop.run(list_relay_machines(f.shared_app(), relay.url(), token, &held)).ok());
  EXPECT_EQ(picture().devices, (std::vector<std::string>{"dev-a"}));
}

}  // namespace
}  // namespace zelto::sync
