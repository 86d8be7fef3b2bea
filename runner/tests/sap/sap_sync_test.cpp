// The background task on the App's manual clock, cycle by cycle, against
// the fake SAP service: the calls that reach the gateway, the pairing step,
// the warnings and the events of each cycle, and when the next one is due.
#include "runner/src/sap/sap_sync.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <thread>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/sap/gateway_functions.hpp"
#include "runner/src/sap/open_sap_state.hpp"
#include "runner/src/sap/sap_state.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/tests/support/sap_app_fixture.hpp"
#include "base/tests/support/json_text.hpp"

namespace zelto::sap {
namespace {

namespace fn = gateway_function;
using std::chrono::seconds;
using testing::SapAppFixture;

// Drives the background sync task through its 30-second cycles without waiting for them. SyncRun
// runs the task on a test loop until it sleeps on the App's clock, CallLog gives the gateway calls
// made since the last look, and scenarios() holds the expected result of each cycle. For every
// cycle the test sets the relay and the probe answer, advances the clock, runs the task until it
// sleeps, and compares only what is new. The last tests cover missed ticks, the status items and
// the single start of the task.
enum class Probe { refused, open, timed_out };

// The kind of failure matters to the task: a refused connection is reported as system_unreachable
// with the VPN up, a timeout as vpn_down.
boost::system::error_code probe_error(Probe probe) {
  switch (probe) {
    case Probe::open:
      return {};
    case Probe::timed_out:
      return {ETIMEDOUT, boost::system::system_category()};
    case Probe::refused:
      break;
  }
  return {ECONNREFUSED, boost::system::system_category()};
}

// Runs the real task on a test loop beside the fixture. Each cycle runs
// until the task sleeps on the App's clock again; sockets and the blocking
// pool are waited for in real time meanwhile. Destroyed before the
// fixture, it ends the task with its loop.
class SyncRun {
 public:
  // The start is taken before the task runs, since every expected deadline is counted from it.
  explicit SyncRun(SapAppFixture& f) : f_(f), start_(f.app.clock().now()) {
    // The connector shares ownership of the probe value and reads it on each call. So set_probe
    // takes effect between cycles, and the connector stays usable in the fixture after this object
    // is gone.
    f_.sap().services.connect = [probe = probe_](std::string, std::uint16_t) -> Task<boost::system::error_code> {
      co_return probe_error(*probe);
    };
    loop_.start(sync_sap_device(open_sap_state(f_.app.app()).value(), f_.app.shared_app()));
  }

  Clock::TimePoint start() const { return start_; }
  void set_probe(Probe probe) { *probe_ = probe; }

  // Runs until the task waits on the App's clock, and gives the deadline.
  std::optional<Clock::TimePoint> run_until_asleep() {
    // The bound keeps a task that never sleeps from hanging the test.
    for (int turn = 0; turn < 10000; ++turn) {
      loop_.run_until_idle();
      // A deadline on the App's clock means the task has finished its cycle and waits for time
      // that only the test can advance.
      if (auto next = f_.app.clock().next_deadline()) return next;
      // A context that has run out of work is stopped, and run_one_for would return 0 at once
      // without this restart.
      loop_.context().restart();
      // Socket and thread pool work completes in real time, so this waits for one handler. If none
      // arrives within ten seconds, the cycle is given up as stuck.
      if (loop_.context().run_one_for(seconds(10)) == 0) break;
    }
    ADD_FAILURE() << "the cycle did not end";
    return std::nullopt;
  }

 private:
  SapAppFixture& f_;
  Clock::TimePoint start_;
  // Until set_probe is called, probes are refused, which matches the default of Cycle.
  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>(Probe::refused);
  // Declared last and so destroyed first: the task ends while the other members still exist.
  testing::TestLoop loop_;
};

// The gateway calls since the last look, leaving out the status's own lists:
// the path, and the arguments of the confirm and status calls.
class CallLog {
 public:
  explicit CallLog(SapAppFixture& f) : f_(f) {}

  std::vector<std::string> take() {
    const auto requests = f_.service.requests();
    std::vector<std::string> calls;
    for (std::size_t i = seen_; i < requests.size(); ++i) {
      const std::string path = requests[i].path();
      // Building a status asks for these lists as well, and they would blur the calls the sync
      // itself makes.
      if (path == fn::list_systems || path == fn::viewer) continue;
      if (path == fn::confirm_systems || path == fn::device_status) {
        // Only args is kept, so the expected strings need not repeat the rest of the request body.
        calls.push_back(path + " " + json::write_compact(*testing::json_value(requests[i].body).find("args")));
      } else {
        calls.push_back(path);
      }
    }
    // The mark moves past the skipped requests too, so the next take starts at the first request
    // not yet seen.
    seen_ = requests.size();
    return calls;
  }

 private:
  SapAppFixture& f_;
  std::size_t seen_ = 0;
};

Connection sync_connection(std::string id, std::string organization, std::string sysnr = "00") {
  Connection c;
  c.id = std::move(id);
  c.address = "10.0.0.1";
  c.sysnr = std::move(sysnr);
  c.organization_id = std::move(organization);
  return c;
}

// The two key texts come from separately generated key sets, so each call gives a different bridge
// with well-formed keys.
Bridge some_bridge() {
  return Bridge{"https://r.test", keys::generate_machine_keys().signing_public_key_text(),
                keys::generate_machine_keys().box_public_key_text()};
}

// The defaults describe a computer that is fully set up, so a scenario names only what it lacks.
struct Standing {
  bool organization = true;
  bool machine_id = true;
  bool bridge = true;
  bool signed_in = true;
  std::vector<Connection> connections;
};

// Has to run before SyncRun is made, because the first cycle starts at once and acts on what is
// stored by then.
void give(SapAppFixture& f, const Standing& standing) {
  f.give_keys();
  if (standing.signed_in) f.sign_in();
  Stored stored;
  if (standing.organization) stored.organization = Organization{"o1", "Acme"};
  if (standing.machine_id) stored.machine_id = "m1";
  if (standing.bridge) {
    // The bridge is marked as paired, so the scenarios begin after a completed pairing.
    stored.bridge = some_bridge();
    stored.bridge_paired = true;
  }
  stored.connections = standing.connections;
  f.set_stored(stored);
}

const std::string confirm_none = std::string(fn::confirm_systems) + R"( {"machineId":"m1","organizationId":"o1","systemIds":[]})";
const std::string status_none = std::string(fn::device_status) + R"( {"machineId":"m1","organizationId":"o1","systems":[]})";
// "machine-1" is the id the fake gives out on registration. Seeing it in place of "m1" shows that
// the new id was stored and is used for the report.
const std::string confirm_fresh =
    std::string(fn::confirm_systems) + R"( {"machineId":"machine-1","organizationId":"o1","systemIds":[]})";
const std::string status_fresh =
    std::string(fn::device_status) + R"( {"machineId":"machine-1","organizationId":"o1","systems":[]})";
const std::string register_call(fn::register_device);
const std::string signed_out_warning = " WARN registering this computer again error=not_signed_in: not signed in";

// The defaults are a claim of their own: an empty entry expects one pairing step and no reported
// calls, warnings or events.
struct Cycle {
  bool relay_up = true;
  Probe probe = Probe::refused;
  // Scripts of the fake or changes to the stored state before the cycle.
  std::function<void(SapAppFixture&)> before;
  std::vector<std::string> calls;
  // The pairing step runs in every cycle. A registration that brings a bridge runs it a second
  // time, hence the one entry with 2.
  int pairings = 1;
  std::vector<std::string> warnings;
  std::vector<std::string> events;
};

struct Scenario {
  const char* name;
  Standing standing;
  // One every 30 seconds, the first at once.
  std::vector<Cycle> cycles;
};

// Reports come at once and then every 120 seconds, that is in cycles 1 and 5, unless a changed
// probe brings one forward. In the scenario of the changed probe, cycle 3 at 60 seconds and cycle
// 4 at 90 seconds both report for that reason. A failed confirm or status is tried again in the
// next cycle, but a missing machine id uses up the turn: the id added before cycle 2 is first
// reported in cycle 5.
std::vector<Scenario> scenarios() {
  // c7 has an instance of one digit, so it is never probed. It is still confirmed to the gateway,
  // but the status calls carry an item for c1 alone.
  const std::string confirm_two = std::string(fn::confirm_systems) +
                                  R"( {"machineId":"m1","organizationId":"o1","systemIds":["c1","c7"]})";
  const auto status_c1 = [](std::string item) {
    return std::string(fn::device_status) + R"( {"machineId":"m1","organizationId":"o1","systems":[)" + item + "]}";
  };
  const std::string up = R"({"reachable":true,"systemId":"c1","vpnUp":true})";
  const std::string down = R"({"reachable":false,"reason":"vpn_down","systemId":"c1","vpnUp":false})";
  const std::string unreachable =
      R"({"reachable":false,"reason":"system_unreachable","systemId":"c1","vpnUp":true})";
  const std::string confirm_o1 =
      std::string(fn::confirm_systems) + R"( {"machineId":"m1","organizationId":"o1","systemIds":["c1"]})";
  // Each organization gets its own confirm with its own ids. The scenario stores c2 of "o2" first,
  // yet "o1" is called first, so the order follows the organization ids and not the records.
  const std::string confirm_o2 =
      std::string(fn::confirm_systems) + R"( {"machineId":"m1","organizationId":"o2","systemIds":["c2"]})";
  const std::string status_o1 = std::string(fn::device_status) +
                                R"( {"machineId":"m1","organizationId":"o1","systems":[)" + unreachable + "]}";
  const std::string status_o2 =
      std::string(fn::device_status) +
      R"( {"machineId":"m1","organizationId":"o2","systems":[{"reachable":false,"reason":"system_unreachable","systemId":"c2","vpnUp":true}]})";
  // Built once by calling the lambda on the spot, as every bridge has new keys. It answers with
  // "m2", not the stored "m1", so the later calls show which id is in use.
  const std::string usable_bridge = [] {
    const Bridge bridge = some_bridge();
    return R"({"status":"success","value":{"machineId":"m2","relay":{"url":")" + bridge.url + R"(","bridgeSign":")" +
           bridge.sign + R"(","bridgeBox":")" + bridge.box + R"("}}})";
  }();
  // In the scenario with the relay down, the count for registering and the one for reporting run
  // apart. Down from the start, it registers in cycle 5 at 120 seconds and in cycle 9 at 240. The
  // relay is up in cycle 10, so the count begins anew in cycle 11 at 300 seconds and registration
  // comes in cycle 15 at 420. Reports keep to their own beat, so cycle 13 at 360 seconds reports
  // without registering.
  return {
      {"without a bridge it registers in every cycle, and reports at once and then after 120 s",
       {.machine_id = false, .bridge = false},
       {{.calls = {register_call, confirm_fresh, status_fresh}},
        {.calls = {register_call}},
        {.calls = {register_call}},
        {.calls = {register_call}},
        {.calls = {register_call, confirm_fresh, status_fresh}},
        {.calls = {register_call}}}},
      {"a registration that stores a bridge pairs twice, then the bridge is kept",
       {.bridge = false},
       {{.before = [usable_bridge](SapAppFixture& f) { f.service.script(fn::register_device, 200, usable_bridge); },
         .calls = {register_call, std::string(fn::confirm_systems) +
                                      R"( {"machineId":"m2","organizationId":"o1","systemIds":[]})",
                   std::string(fn::device_status) + R"( {"machineId":"m2","organizationId":"o1","systems":[]})"},
         .pairings = 2},
        {.calls = {}}}},
      {"a changed probe is published and reported at once; an instance of one digit has no item",
       {.connections = {sync_connection("c1", "o1"), sync_connection("c7", "o1", "7")}},
       {{.calls = {confirm_two, status_c1(unreachable)}, .events = {"sap.changed"}},
        {.calls = {}},
        {.probe = Probe::open, .calls = {confirm_two, status_c1(up)}, .events = {"sap.changed"}},
        {.probe = Probe::timed_out, .calls = {confirm_two, status_c1(down)}, .events = {"sap.changed"}},
        {.probe = Probe::timed_out, .calls = {}}}},
      {"the relay down: registration after 120 s counted and every 120 s; the relay up resets the count",
       {},
       {{.relay_up = false, .calls = {confirm_none, status_none}},
        {.relay_up = false},
        {.relay_up = false},
        {.relay_up = false},
        {.relay_up = false, .calls = {register_call, confirm_fresh, status_fresh}},
        {.relay_up = false},
        {.relay_up = false},
        {.relay_up = false},
        {.relay_up = false, .calls = {register_call, confirm_fresh, status_fresh}},
        {.relay_up = true},
        {.relay_up = false},
        {.relay_up = false},
        {.relay_up = false, .calls = {confirm_fresh, status_fresh}},
        {.relay_up = false},
        {.relay_up = false, .calls = {register_call}}}},
      {"signed out of the gateway: every cycle warns, nothing is reported without a machine id",
       {.machine_id = false, .bridge = false, .signed_in = false},
       {{.warnings = {signed_out_warning}}, {.warnings = {signed_out_warning}}}},
      {"no organization: no call and no warning, but a change is still published",
       {.organization = false, .bridge = false, .connections = {sync_connection("c1", "")}},
       {{.events = {"sap.changed"}}, {}, {.probe = Probe::open, .events = {"sap.changed"}}}},
      {"no machine id: nothing reported, and the next try waits 120 s",
       {.machine_id = false},
       {{},
        {.before = [](SapAppFixture& f) { f.sap().stored.with_lock([](Stored& s) { s.machine_id = "m1"; }); }},
        {},
        {},
        {.calls = {confirm_none, status_none}}}},
      {"two organizations: two status calls in byte order; the second waits when the first fails",
       {.connections = {sync_connection("c2", "o2"), sync_connection("c1", "o1")}},
       {{.before = [](SapAppFixture& f) { f.service.script(fn::device_status, 500, "down"); },
         .calls = {confirm_o1, confirm_o2, status_o1},
         .events = {"sap.changed"}},
        {.calls = {confirm_o1, confirm_o2, status_o1, status_o2}},
        {.calls = {}}}},
      {"a failed confirm sends no status and the report is tried again in the next cycle",
       {},
       {{.before = [](SapAppFixture& f) { f.service.script(fn::confirm_systems, 500, "down"); },
         .calls = {confirm_none}},
        {.calls = {confirm_none, status_none}},
        {}}},
  };
}

TEST(SapSync, CycleByCycle) {
  for (const Scenario& scenario : scenarios()) {
    SCOPED_TRACE(scenario.name);
    SapAppFixture f;
    give(f, scenario.standing);
    CallLog calls(f);
    // Capturing starts before the task does, so warnings of the first cycle are not missed.
    testing::LogCapture log("zelto::sap=warn");
    // Made after the fixture and destroyed before it, since the task works on the fixture's App
    // and state.
    SyncRun run(f);
    int pairings = 0;
    std::size_t warnings = 0;
    for (std::size_t i = 0; i < scenario.cycles.size(); ++i) {
      SCOPED_TRACE("cycle " + std::to_string(i + 1));
      const Cycle& cycle = scenario.cycles[i];
      // The conditions are set while the task sleeps, before the clock moves, so the whole cycle
      // sees them.
      f.app.app().relay_connected = cycle.relay_up;
      run.set_probe(cycle.probe);
      if (cycle.before) cycle.before(f);
      // The first cycle runs at once, so the clock moves only from the second on.
      if (i > 0) f.app.clock().advance(sync_period);
      // Deadlines are counted from the start and do not drift: after the first cycle the task
      // waits for 30 seconds, after the third for 90.
      EXPECT_EQ(run.run_until_asleep(), run.start() + sync_period * static_cast<int>(i + 1));
      EXPECT_EQ(calls.take(), cycle.calls);
      // pairings() counts from the beginning, so the previous total is subtracted.
      EXPECT_EQ(f.pairings() - pairings, cycle.pairings);
      pairings = f.pairings();
      const std::vector<std::string> lines = log.lines();
      // The capture keeps all lines, and only those added in this cycle are compared.
      EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(warnings), lines.end()),
                cycle.warnings);
      warnings = lines.size();
      EXPECT_EQ(f.app.take_event_names(), cycle.events);
    }
  }
}

TEST(SapSync, ASlowCycleIsFollowedByTheTicksItMissed) {
  SapAppFixture f;
  give(f, {.connections = {sync_connection("c1", "o1")}});
  f.app.app().relay_connected = true;
  SyncRun run(f);
  auto probes = std::make_shared<int>(0);
  // Replaces the connector of SyncRun before the loop is first run, so even the first probe comes
  // here.
  f.sap().services.connect = [&f, probes](std::string, std::uint16_t) -> Task<boost::system::error_code> {
    // Only the first probe is slow. It sleeps on the App's clock, so run_until_asleep returns in
    // the middle of the cycle, with the probe's deadline of 70 seconds and not the task's 30.
    if (++*probes == 1) co_await f.app.clock().sleep_until(f.app.clock().now() + seconds(70));
    co_return boost::system::error_code();
  };
  EXPECT_EQ(run.run_until_asleep(), run.start() + seconds(70));
  EXPECT_EQ(*probes, 1);
  f.app.clock().advance(seconds(70));
  // The ticks at 30 and 60 seconds come at once; the one at 90 is waited for.
  EXPECT_EQ(run.run_until_asleep(), run.start() + seconds(90));
  // One slow probe, then one for each of the two missed ticks.
  EXPECT_EQ(*probes, 3);
}

// The ids decide order and number: "b" is given twice and appears twice, while "x" has no record
// and yields nothing. An item without a reason leaves the key out.
TEST(SapSync, StatusItemsFollowTheIdsAndSkipThoseWithoutARecord) {
  const std::map<std::string, Reachability> reach = {
      {"a", Reachability{std::nullopt, true, true}},
      {"b", Reachability{std::string(vpn_down_reason), false, false}},
  };
  std::vector<std::string> items;
  for (const json::Value& item : build_status_items(reach, {"b", "x", "a", "b"})) {
    items.push_back(json::write_compact(item));
  }
  EXPECT_EQ(items, (std::vector<std::string>{R"({"reachable":false,"reason":"vpn_down","systemId":"b","vpnUp":false})",
                                             R"({"reachable":true,"systemId":"a","vpnUp":true})",
                                             R"({"reachable":false,"reason":"vpn_down","systemId":"b","vpnUp":false})"}));
}

TEST(SapSyncStart, FirstCallsFromTwoThreadsStartOneTask) {
  SapAppFixture f;
  std::string first;
  std::string second;
  {
    // The threads join at the end of this block, so both answers are complete before they are
    // read.
    std::jthread one([&] { first = f.call("sap.state"); });
    std::jthread two([&] { second = f.call("sap.state"); });
  }
  EXPECT_TRUE(first.starts_with("{")) << first;
  EXPECT_TRUE(second.starts_with("{")) << second;
  // Both callers get an answer, but only one of them may start the task. The third call shows that
  // later ones do not start it either.
  EXPECT_EQ(f.sync_starts(), 1);
  EXPECT_TRUE(f.call("sap.state").starts_with("{"));
  EXPECT_EQ(f.sync_starts(), 1);
}

}  // namespace
}  // namespace zelto::sap
