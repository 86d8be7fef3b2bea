/*
 * Checks how roster state turns into the JSON rows a client reads, and how a few changes to that
 * state are stored and announced. The view tests fill a RosterState by hand and compare whole
 * lines of compact JSON, so key order and row order both count. The others run against an
 * AppFixture: they call one function, then look at the locked state in memory, the store's tables
 * and the announcement or event count. Memory and store are checked apart because they can differ
 * when a write fails.
 */
#include "runner/src/state/roster/devices.hpp"

#include <gtest/gtest.h>

#include "base/src/json/write.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::roster {
namespace {

using testing::AppFixture;

// Every value ends with a newline, so one string comparison covers content, order and number of
// rows.
std::string text_of(const std::vector<json::Value>& values) {
  std::string out;
  for (const auto& value : values) out += json::write_compact(value) + "\n";
  return out;
}

TEST(DeviceViews, ThisDeviceFirstThenByLowerCasedNameThenUnknownMachines) {
  RosterState state;
  roster::Device beta = AppFixture::sample_device("id-beta", "beta");
  roster::Device zulu = AppFixture::sample_device("this-device-id", "zulu");
  roster::Device alpha = AppFixture::sample_device("id-alpha", "Alpha");
  alpha.plugins.push_back(roster::PluginStatus{"p1", "P", "", "", "", "ready", "", std::nullopt});
  state.devices = {beta, zulu, alpha};
  // A time in device_seen takes the place of the Device's own last_seen: beta shows 1234 although
  // its record, like the others, has 1600000000.
  state.device_seen["id-beta"] = 1234;
  state.device_seen["machine-z"] = 77;
  state.online_machines = {"id-alpha", "machine-z"};
  // machine-z is both online and overdue, and online wins. machine-a is only overdue, which is
  // enough for an offline row with last_seen 0.
  state.overdue_machines = {"machine-a", "machine-z"};
  // Registered and turn bookkeeping alone make no machine entry.
  state.machine_registered_at = {{"machine-b", 5}, {"machine-z", 5}};
  state.turn_machines = {"machine-c"};
  const std::string expected =
      R"({"id":"this-device-id","is_this_device":true,"last_seen":1600000000,"machine_key":"mk_this…e-id","model":"Model of zulu","name":"zulu","os":"linux","os_version":"Linux","plugins":[],"status":"online"})"
      "\n"
      R"({"id":"id-alpha","is_this_device":false,"last_seen":1600000000,"machine_key":"id-alpha","model":"Model of Alpha","name":"Alpha","os":"linux","os_version":"Linux","plugins":[{"description":"","detail":"","icon":"","id":"p1","name":"P","state":"ready","version":""}],"status":"online"})"
      "\n"
      R"({"id":"id-beta","is_this_device":false,"last_seen":1234,"machine_key":"id-beta","model":"Model of beta","name":"beta","os":"linux","os_version":"Linux","plugins":[],"status":"offline"})"
      "\n"
      R"({"id":"machine-a","is_this_device":false,"last_seen":0,"machine_key":"machine-a","model":"","name":"","os":"","os_version":"","plugins":[],"status":"offline","unknown":true})"
      "\n"
      R"({"id":"machine-z","is_this_device":false,"last_seen":77,"machine_key":"machine-z","model":"","name":"","os":"","os_version":"","plugins":[],"status":"online","unknown":true})"
      "\n";
  // zulu comes first and reads online without being in online_machines, because its id is the one
  // passed in. Its 14-character id is shortened in machine_key, while the 8 characters of id-alpha
  // stay whole.
  EXPECT_EQ(text_of(device_views(state, std::string("this-device-id"))), expected);
}

TEST(DeviceViews, MachineKeyLabel) {
  struct Case {
    std::string key;
    std::string label;
  };
  // Up to 10 bytes a key stays as it is; from 11 on it becomes mk_, four characters, an ellipsis
  // and the last four. The limit counts bytes, the cut counts characters: seven é are 14 bytes, so
  // they are shortened, and the middle é shows up on both sides.
  const Case cases[] = {
      {"", ""},
      {"0123456789", "0123456789"},
      {"0123456789a", "mk_0123…789a"},
      {"ééééééé", "mk_éééé…éééé"},  // 14 bytes, cut on characters
      {"aB3dEf-_9kLmNoPqRsTuVwXyZ012345678901234567", "mk_aB3d…4567"},
  };
  for (const auto& c : cases) EXPECT_EQ(machine_key_label(c.key), c.label) << c.key;
}

TEST(DeviceViews, ModelEntries) {
  EXPECT_EQ(text_of(model_views(*testing::two_model_catalog())),
            "{\"id\":\"deepseek-test\",\"levels\":[\"off\",\"low\",\"high\"],\"name\":\"DeepSeek Test\",\"provider\":"
            "\"deepseek\"}\n{\"id\":\"claude-test\",\"levels\":[],\"name\":\"Claude Test\",\"provider\":\"anthropic\"}\n");
}

TEST(Presence, ThisDeviceIsAlwaysOnlineOthersOnlyWhenTheRelaySaysSo) {
  AppFixture f;
  f.give_machine_record();
  EXPECT_TRUE(is_runner_online(f.app(), f.device_id()));
  EXPECT_FALSE(is_runner_online(f.app(), "other"));
  f.app().roster.state.with_lock([](RosterState& s) { s.online_machines.insert("other"); });
  EXPECT_TRUE(is_runner_online(f.app(), "other"));
}

TEST(DeviceTurns, StoredAndAnnouncedOnlyOnAChange) {
  AppFixture f;
  const std::vector<roster::LiveTurn> turns = {
      {"job-1", "c1", "b1", std::nullopt, roster::JobActivity{roster::ThinkingActivity{}}}};
  apply_device_turns(f.app(), "dev-2", turns);
  // The same turns again are no change, so the announcement count stays at 1 and no second row
  // appears.
  apply_device_turns(f.app(), "dev-2", turns);
  EXPECT_EQ(f.views().announcements.load(), 1);
  EXPECT_EQ(testing::query_integer(f.app().store, "SELECT count(*) FROM device_turns"), 1);

  auto changed = turns;
  // The job is the same and just its activity differs, which still counts as a change.
  changed[0].activity = roster::JobActivity{roster::RetryActivity{1, 3, 500, "busy"}};
  apply_device_turns(f.app(), "dev-2", changed);
  EXPECT_EQ(f.views().announcements.load(), 2);

  // An empty list removes the Device's entry and its row instead of keeping an empty entry.
  apply_device_turns(f.app(), "dev-2", {});
  EXPECT_EQ(f.views().announcements.load(), 3);
  EXPECT_FALSE(f.app().roster.state.copy().device_turns.contains("dev-2"));
  EXPECT_EQ(testing::query_integer(f.app().store, "SELECT count(*) FROM device_turns"), 0);
  // dev-3 had no turns, so clearing them changes nothing and announces nothing.
  apply_device_turns(f.app(), "dev-3", {});
  EXPECT_EQ(f.views().announcements.load(), 3);
}

TEST(DeviceTurns, AStoreFailureIsLoggedAndTheMemoryKeepsTheTurns) {
  AppFixture f;
  testing::execute_sql(f.app().store, "DROP TABLE device_turns");
  testing::LogCapture log("zelto=error");
  apply_device_turns(f.app(), "dev-2", {{"job-1", "c1", "b1", std::nullopt, std::nullopt}});
  // Live turns stay in memory and are announced even when the write fails, unlike the roster edits
  // in FailedWritesTest, which are taken back.
  EXPECT_TRUE(f.app().roster.state.copy().device_turns.contains("dev-2"));
  EXPECT_EQ(f.views().announcements.load(), 1);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("keeping another Device's turns"), std::string::npos) << log.lines()[0];
}

TEST(AutoReview, ANewRuleReplacesTheRulesItStandsFor) {
  AppFixture f;
  f.app().roster.state.with_lock([](RosterState& s) {
    s.auto_review.rules = {
        {"r1", "Delete files", "ask", std::string("fs/delete")},
        {"r2", "Send mail", "allow", std::nullopt},
        {"r3", "Other tool", "ask", std::string("fs/move")},
        {"r4", "send MAIL", "deny", std::nullopt},
        {"r5", "Send mail", "ask", std::string("mail/send")},
    };
  });
  // n1 removes r1 because both name fs/delete; the differing titles do not matter.
  EXPECT_TRUE(add_auto_review_rule(f.app(), {"n1", "Anything", "allow", std::string("fs/delete")}).ok());
  // With no fourth field, rules match by title regardless of case, and just against rules that
  // lack that field too: r2 and r4 go, r5 stays because it has mail/send.
  EXPECT_TRUE(add_auto_review_rule(f.app(), {"n2", "SEND mail", "deny", std::nullopt}).ok());
  std::vector<std::string> ids;
  for (const auto& rule : f.app().roster.state.copy().auto_review.rules) ids.push_back(rule.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"r3", "r5", "n1", "n2"}));
  EXPECT_EQ(f.take_event_names(), (std::vector<std::string>{"roster.changed", "roster.changed"}));
  EXPECT_EQ(testing::query_integer(f.app().store, "SELECT count(*) FROM metadata"), 1);
}

}  // namespace
}  // namespace zelto::roster
