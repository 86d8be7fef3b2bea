/*
 * Runs the device.unpair call against a fake relay and checks what it leaves in the roster, on the
 * relay and among the events. The call checks its input and this Device's state, then has the
 * relay delete the machine, and only after that drops the other Device locally. This Device's own
 * id takes another path, which forgets the identity and needs no relay. The last test feeds
 * machine blobs for an unpaired id to the sync code and expects the roster to refuse them, even
 * after the app is reopened.
 */
#include "runner/src/api/identity_api/device_unpair.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/src/base/time.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/src/devices/sync/held_machine_blobs.hpp"
#include "runner/src/devices/sync/machine_blob_application.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/roster/devices.hpp"
#include "runner/tests/devices/sync/methods_on_relay.hpp"

namespace zelto::identity_api {
namespace {

using testing::AppFixture;
using testing::FakeReply;

const std::string other_id = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

struct DeviceUnpair : sync::testing_support::MethodsOnRelay, ::testing::Test {
  // Another Device with every record the roster keeps under its id.
  void other_device_everywhere() {
    f.add_device(AppFixture::sample_device(other_id, "Other"));
    f.app().roster.state.with_lock([](roster::RosterState& s) {
      s.device_seen[other_id] = 1'700'000'000;
      s.online_machines.insert(other_id);
      s.turn_machines.insert(other_id);
      s.machine_registered_at[other_id] = 1'600'000'000;
      s.machine_box_keys[other_id] = "box";
      s.overdue_machines.insert(other_id);
    });
    roster::apply_device_turns(f.app(), other_id, {roster::LiveTurn{"job-1", "c1", "b1"}});
  }
  // True while even one of the eight places filled above still names the other Device, so false
  // proves that all of them were cleaned. After a failed call, true shows only that something was
  // kept.
  bool knows_other() {
    const roster::RosterState s = f.app().roster.state.copy();
    return std::any_of(s.devices.begin(), s.devices.end(), [](const roster::Device& d) { return d.id == other_id; }) ||
           s.device_seen.contains(other_id) || s.online_machines.contains(other_id) ||
           s.turn_machines.contains(other_id) || s.machine_registered_at.contains(other_id) ||
           s.machine_box_keys.contains(other_id) || s.overdue_machines.contains(other_id) ||
           s.device_turns.contains(other_id);
  }
  std::size_t machine_deletes() const {
    std::size_t count = 0;
    for (const testing::RecordedRequest& request : relay.requests())
      if (request.method == "DELETE" && request.target == "/v1/machines/" + other_id) ++count;
    return count;
  }
};

// Each call gets past the check that stopped the one before it and fails at a later one: id,
// identity, relay URL, path segment.
TEST_F(DeviceUnpair, ChecksComeBeforeTheRelay) {
  EXPECT_EQ(call("device.unpair", "{}"), "error: missing id");
  EXPECT_EQ(call("device.unpair", R"({"id":")" + other_id + R"("})"), "error: No identity on this Device");
  f.set_variable("ZELTO_RELAY_URL", std::nullopt);
  give_machine(true);
  EXPECT_EQ(call("device.unpair", R"({"id":")" + other_id + R"("})"), "error: Set a relay URL first.");
  f.set_variable("ZELTO_RELAY_URL", relay.url());
  // An id of ".." would change the path it is put into, so it has to fail before a DELETE is sent.
  EXPECT_EQ(call("device.unpair", R"({"id":".."})"), "error: invalid relay path segment");
  EXPECT_EQ(machine_deletes(), 0u);
}

TEST_F(DeviceUnpair, ThisDevicesOwnIdForgetsTheIdentityWithoutARelay) {
  give_identity();
  give_machine(true);
  // For another id a missing URL is an error; with the own id the call must not get as far as
  // needing one.
  f.set_variable("ZELTO_RELAY_URL", std::nullopt);
  EXPECT_EQ(call("device.unpair", R"({"id":")" + own_id() + R"("})"), "null");
  EXPECT_FALSE(identity::holds_machine_record(f.app()));
}

TEST_F(DeviceUnpair, AnotherDeviceGoesOnceTheRelayAgreedOrNoLongerKnewIt) {
  struct Case {
    const char* name;
    bool on_relay;
    std::optional<FakeReply> scripted;
    const char* reply;
    bool removed;
  };
  // The rows share one app and one relay, so their order counts: the second registers nothing and
  // relies on the first row's machine being gone from the relay.
  const Case cases[] = {
      {"deleted on the relay", true, std::nullopt, "null", true},
      {"unknown to the relay", false, std::nullopt, "null", true},
      {"relay failure", true, FakeReply::with_body(500, R"({"error":"relay broke"})"), nullptr, false},
  };
  paired();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    other_device_everywhere();
    if (c.on_relay) relay.register_machine(other_id, "box");
    if (c.scripted) relay.script("DELETE /v1/machines/" + other_id, *c.scripted);
    // Drops the events of the setup, so that a roster.changed found later comes from the call.
    f.take_events();
    const std::size_t before = machine_deletes();
    const std::string reply = call("device.unpair", R"({"id":")" + other_id + R"("})");
    // Exactly one more in each row: a 500 is not retried, and a machine the relay doesn't know is
    // still asked about.
    EXPECT_EQ(machine_deletes(), before + 1);
    if (c.reply) {
      EXPECT_EQ(reply, c.reply);
    } else {
      EXPECT_NE(reply.find("relay broke"), std::string::npos) << reply;
    }
    EXPECT_EQ(!knows_other(), c.removed);
    const std::vector<std::string> events = f.take_event_names();
    EXPECT_EQ(std::find(events.begin(), events.end(), "roster.changed") != events.end(), c.removed);
  }
  for (const testing::RecordedRequest& request : relay.requests()) {
    if (request.method != "DELETE") continue;
    const std::optional<std::string> authorization = testing::header_value(request, "authorization");
    ASSERT_TRUE(authorization.has_value());
    EXPECT_TRUE(authorization->starts_with("Bearer "));
  }
}

// A relay that goes on listing an unpaired Device cannot bring it back: not
// with a machine blob made before the unpairing, not with one the Device
// makes after it restarts, not by listing it. The refusal is logged once
// per process.
TEST_F(DeviceUnpair, AnUnpairedDeviceStaysOutWhateverTheRelayListsOrItPublishes) {
  paired();
  other_device_everywhere();
  relay.register_machine(other_id, "box");
  ASSERT_EQ(call("device.unpair", R"({"id":")" + other_id + R"("})"), "null");
  roster::Device old = AppFixture::sample_device(other_id, "Other");
  old.box_pubkey = "box";
  old.updated_at = unix_whole_seconds(wall_time(f.clock()));
  // The unpairing removed the box key. Putting it back mimics a relay that still lists the
  // machine, so a missing key can't be why the blob is refused.
  f.app().roster.state.with_lock([](roster::RosterState& s) { s.machine_box_keys[other_id] = "box"; });
  sync::HeldMachineBlobs held;
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "after a restart" : "running");
    if (restarted) {
      // Reopening drops what was only in memory, so the refusal must now rest on stored state. It
      // also counts as a new process, which is why the warning is due again.
      f.open();
      give_machine(true);
      f.app().roster.state.with_lock([](roster::RosterState& s) { s.machine_box_keys[other_id] = "box"; });
    }
    testing::LogCapture log("zelto::sync=warn");
    // A refused blob is no error for the caller: the result is ok, and only the roster and the log
    // show the refusal.
    ASSERT_TRUE(sync::apply_machine_blob(f.app(), held, roster::MachineBlob{old, {}}).ok());
    EXPECT_FALSE(roster::find_device(f.app(), other_id).has_value());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("WARN " + std::string(sync::unpaired_machine_blob_text) + " device=" + other_id),
              std::string::npos)
        << log.lines()[0];
  }
  // The Device restarts and publishes a fresh blob; the relay lists it.
  testing::LogCapture log("zelto::sync=warn");
  // Two seconds, an hour and a year (86400 * 365 = 31,536,000 s) past the old stamp: no newer date
  // may outweigh the unpairing. The round after the restart already used up this process's
  // warning, so the log stays empty.
  for (const std::int64_t later : {2, 3600, 86400 * 365}) {
    roster::Device fresh = old;
    fresh.updated_at += later;
    ASSERT_TRUE(sync::apply_machine_blob(f.app(), held, roster::MachineBlob{fresh, {}}).ok());
    sync::apply_held_machine_blobs(f.app(), held);
    EXPECT_FALSE(roster::find_device(f.app(), other_id).has_value());
  }
  EXPECT_TRUE(log.lines().empty());
  // A refused blob must not be kept for a later try either, even when the listing has exactly this
  // id and key.
  EXPECT_TRUE(held.take_listed({{other_id, "box"}}).empty());
  // What the other Devices learn: the roster this one published names it.
  const roster::RosterState s = f.app().roster.state.copy();
  EXPECT_TRUE(s.unpaired_devices.contains(other_id));
}

}  // namespace
}  // namespace zelto::identity_api
