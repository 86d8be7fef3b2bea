// The status object and the reachability refresh, against the fake SAP
// service and scripted connectors and VPN sources.
#include "runner/src/sap/sap_status.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <fmt/format.h>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/sap/gateway_functions.hpp"
#include "runner/tests/support/real_time_run.hpp"
#include "runner/tests/support/sap_app_fixture.hpp"
#include "base/tests/support/json_text.hpp"

namespace zelto::sap {
namespace {

namespace fn = gateway_function;
using testing::SapAppFixture;

// Checks the status object and the reachability records it draws on. Each test sets up a
// SapAppFixture with stored records, a session and scripted answers, then runs the coroutine to
// its end in real time and inspects the JSON or the maps. The status joins stored connections,
// reach_map, VPN client detection and the gateway's lists. The refresh, run directly or through
// sap.probe, replaces the records in reach_map and reports whether they changed.
template <class T>
T run(Task<T> task) {
  return testing::run_task_real_time(std::move(task));
}

// Each call builds a new status, and the compact text allows comparison byte by byte.
std::string status_text(SapAppFixture& f) { return json::write_compact(run(build_sap_status(f.sap(), f.app.app()))); }

Connection status_connection(std::string id, std::string organization, std::string address = "", std::string sysnr = "") {
  Connection c;
  c.id = std::move(id);
  c.organization_id = std::move(organization);
  c.address = std::move(address);
  c.sysnr = std::move(sysnr);
  return c;
}

// Two answers vary independently: whether the user counts as signed in, and whether the gateway
// counts as reachable. A dropped refresh leaves the user signed in with the gateway unreachable,
// while a refusal signs the user out with the gateway reachable. Where no request is made at all,
// the gateway still reads "reachable".
TEST(SapStatusSignIn, SessionAndGatewayMatrix) {
  enum class Session { held, refresh_token, none, secrets_broken };
  struct Case {
    const char* name;
    Session session;
    bool organization;
    const char* sign_in_script;  // the refresh's answer, "" for the fake's own, "drop"
    int list_status;             // 0: the fake's own answer
    bool signed_in;
    const char* gateway;
    // Counts whatever reached the fake during one status. A held session costs two requests with
    // an organization and one without; a refresh adds its own, making three. A refused list ends
    // the matter after one.
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"held, list ok", Session::held, true, "", 0, true, "reachable", 2},
      {"held, list refused", Session::held, true, "", 500, true, "unreachable", 1},
      {"held, no organization", Session::held, false, "", 0, true, "reachable", 1},
      {"refreshed", Session::refresh_token, true, "", 0, true, "reachable", 3},
      {"nothing stored", Session::none, true, "", 0, false, "reachable", 0},
      {"refresh unreachable", Session::refresh_token, true, "drop", 0, true, "unreachable", 1},
      {"refresh not signed in", Session::refresh_token, true,
       R"({"status":"error","errorMessage":"Not authenticated"})", 0, false, "reachable", 1},
      {"refresh answered", Session::refresh_token, true, R"({"status":"error","errorData":"no"})", 0, false,
       "reachable", 1},
      {"keychain", Session::secrets_broken, true, "", 0, false, "reachable", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SapAppFixture f;
    Stored stored;
    if (c.organization) stored.organization = Organization{"o1", "Acme"};
    f.set_stored(stored);
    if (c.session == Session::held) f.sign_in();
    if (c.session == Session::refresh_token) {
      // The token has to be known to the service and also stored in the secrets, since the refresh
      // reads it from there and the service must accept it.
      f.service.accept_refresh_token("r1");
      ASSERT_TRUE(f.sap().secrets->set(fn::refresh_token_item, "r1").ok());
    }
    if (c.session == Session::secrets_broken) {
      // A directory in place of secrets.json makes the secrets unreadable, which differs from
      // having none stored. The status still has to come out, signed out and without a request.
      std::filesystem::create_directories(f.app.home() / "sap" / "secrets.json" / "x");
    }
    // The string_view makes this a comparison of text, not of addresses. It comes before the check
    // for non-empty text, which would otherwise send "drop" as a response body.
    if (std::string_view(c.sign_in_script) == "drop") {
      f.service.script_drop(fn::sign_in);
    } else if (*c.sign_in_script != '\0') {
      f.service.script(fn::sign_in, 200, c.sign_in_script);
    }
    if (c.list_status != 0) f.service.script(fn::list_systems, c.list_status, "down");
    const json::Value status = testing::json_value(status_text(f));
    EXPECT_EQ(*status.find("signedIn"), json::Value(c.signed_in));
    EXPECT_EQ(*status.find("gateway"), json::Value(c.gateway));
    EXPECT_EQ(f.service.requests().size(), c.requests);
  }
}

// Compares the whole text, so an added, missing, renamed or reordered key fails the test.
TEST(SapStatusValue, GoldenBytesOfAPopulatedStatus) {
  SapAppFixture f;
  // The time shows up as 1700000123000: vpnCheckedAt is in milliseconds but cut down to the whole
  // second, so the last 456 are lost.
  f.app.clock().set_since_epoch(std::chrono::milliseconds(1'700'000'123'456));
  f.sign_in();
  f.sap().services.vpn.list_adapters = [] {
    return std::string(R"([{"InterfaceDescription":"wg0 wireguard","Status":"Up"}])");
  };
  Stored stored;
  stored.email = "a@b.test";
  stored.organization = Organization{"o1", "Acme"};
  stored.machine_id = "m1";
  stored.bridge_paired = true;
  // With "o1" as the stored organization, c1 matches and c2 is kept for having none, while c3
  // belongs to "o9" and must not appear.
  stored.connections = {status_connection("c1", "o1", "10.0.0.1", "00"), status_connection("c2", ""), status_connection("c3", "o9")};
  f.set_stored(stored);
  // Only c1 has a record, so c2 shows a null reach. This one record also turns the vpn word to
  // "up".
  f.sap().reach_map.with_lock([](auto& map) { map["c1"] = Reachability{std::nullopt, true, true}; });
  f.app.app().relay_link.connected = true;
  // The system listed here comes back under saved, apart from the stored connections.
  f.service.script(fn::list_systems, 200,
                   R"({"status":"success","value":{"systems":[{"id":"s9","saved":true,"sid":"PRD"}]}})");
  // Absent optional values such as httpPort are written as null, whereas an absent reason is left
  // out of reach.
  const std::string c1 =
      R"({"address":"10.0.0.1","client":"","connected":false,"customer":"","host":"","httpPort":null,)"
      R"("httpsPort":null,"id":"c1","lang":"","organizationId":"o1","reach":{"reachable":true,"vpnUp":true},)"
      R"("result":null,"role":"","sapUser":null,"setUpHere":false,"sid":"","sysnr":"00"})";
  const std::string c2 =
      R"({"address":"","client":"","connected":false,"customer":"","host":"","httpPort":null,)"
      R"("httpsPort":null,"id":"c2","lang":"","organizationId":"","reach":null,)"
      R"("result":null,"role":"","sapUser":null,"setUpHere":false,"sid":"","sysnr":""})";
  EXPECT_EQ(status_text(f),
            R"({"connections":[)" + c1 + "," + c2 +
                R"(],"email":"a@b.test","gateway":"reachable",)"
                R"("machine":{"bridgePaired":true,"id":"m1","registered":true,"relayConnected":true},)"
                R"("organization":{"id":"o1","name":"Acme"},"organizations":[{"id":"o1","name":"Acme"}],)"
                R"("saved":[{"id":"s9","saved":true,"sid":"PRD"}],"signedIn":true,"vpn":"up",)"
                R"("vpnCheckedAt":1700000123000,"vpnClients":[{"connected":true,"installed":true,"name":"WireGuard"}]})");
}

TEST(SapStatusValue, ConnectionsOfTheStoredOrganizationOrAll) {
  SapAppFixture f;
  // The values are positional: four absent optionals, then bridge_paired, then the connections.
  f.set_stored(Stored{std::nullopt, std::nullopt, std::nullopt, std::nullopt, false,
                      {status_connection("c1", "o1"), status_connection("c2", "o2"), status_connection("c3", "")}});
  const auto ids = [&] {
    std::vector<std::string> out;
    const json::Value status = testing::json_value(status_text(f));
    for (const json::Value& c : status.find("connections")->as_array()) {
      out.push_back(c.find("id")->as_string());
    }
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"c1", "c2", "c3"}));
  // The filter goes by id, so the empty name does no harm. Connection c3 has no organization and
  // passes along with c2.
  f.sap().stored.with_lock([](Stored& s) { s.organization = Organization{"o2", ""}; });
  EXPECT_EQ(ids(), (std::vector<std::string>{"c2", "c3"}));
  // With neither a machine id nor a bridge stored, machine is null instead of an object with empty
  // fields.
  EXPECT_EQ(*testing::json_value(status_text(f)).find("machine"), json::Value(nullptr));
}

// No records give "unknown", a single record with the VPN up gives "up", and otherwise the word is
// "down". So {false, true} is "up" and {false, false} is "down".
TEST(SapStatusValue, VpnWordFollowsTheRecordsNotTheClients) {
  struct Case {
    std::vector<bool> records;  // vpnUp of each record
    const char* word;
  };
  const std::vector<Case> cases = {{{}, "unknown"}, {{false}, "down"}, {{false, false}, "down"},
                                   {{false, true}, "up"}, {{true}, "up"}};
  for (const Case& c : cases) {
    std::map<std::string, Reachability> reach;
    for (std::size_t i = 0; i < c.records.size(); ++i) reach[fmt::format("c{}", i)].vpn_up = c.records[i];
    EXPECT_EQ(vpn_word(reach), c.word) << c.records.size();
  }
  SapAppFixture f;
  // The adapter source may answer with one object instead of an array, and with the number 1 as
  // its status. The client is then listed as connected, yet the word stays "unknown" because no
  // connection has been probed.
  f.sap().services.vpn.list_adapters = [] { return std::string(R"({"InterfaceDescription":"OpenVPN","Status":1})"); };
  const json::Value status = testing::json_value(status_text(f));
  EXPECT_EQ(*status.find("vpn"), json::Value("unknown"));
  EXPECT_EQ(json::write_compact(*status.find("vpnClients")), R"([{"connected":true,"installed":true,"name":"OpenVPN"}])");
}

// The second status, built with the clock at 5,000 seconds, still shows the first check's
// 1,234,000, and the source has been asked once.
TEST(SapStatusValue, OnlyTheFirstStatusDetectsTheVpnClients) {
  SapAppFixture f;
  f.app.clock().set_since_epoch(std::chrono::milliseconds(1'234'999));
  // The counter is shared because the lambda is kept in the fixture's services while the test
  // reads the count.
  auto detections = std::make_shared<int>(0);
  f.sap().services.vpn.list_adapters = [detections] {
    ++*detections;
    return std::string("[]");
  };
  EXPECT_EQ(*testing::json_value(status_text(f)).find("vpnCheckedAt"), json::Value(1'234'000));
  f.app.clock().set_since_epoch(std::chrono::seconds(5'000));
  EXPECT_EQ(*testing::json_value(status_text(f)).find("vpnCheckedAt"), json::Value(1'234'000));
  EXPECT_EQ(*detections, 1);
}

// The port is 3300 plus the instance number, so "00" gives 3300 and "99" gives 3399. Connection n
// has an instance of one digit and e has no address, so neither is probed.
TEST(SapReachability, ProbesInTargetOrderOneAtATimeAndReportsChanges) {
  SapAppFixture f;
  f.set_stored(Stored{std::nullopt, std::nullopt, std::nullopt, std::nullopt, false,
                      {status_connection("a", "", "sys-a", "00"), status_connection("n", "", "sys-n", "7"),
                       status_connection("b", "", "sys-b", "99"), status_connection("e", "", "", "01")}});
  // An old record for a connection that is no longer a target. The refresh must drop it, not carry
  // it along.
  f.sap().reach_map.with_lock([](auto& map) { map["n"] = Reachability{std::nullopt, true, true}; });
  struct Log {
    std::mutex lock;
    std::vector<std::string> calls;
    int running = 0;
    int most = 0;
  };
  auto log = std::make_shared<Log>();
  f.sap().services.connect = [log](std::string host, std::uint16_t port) -> Task<boost::system::error_code> {
    {
      // The lock is held in its own scope so that it is released before the coroutine suspends.
      std::lock_guard held(log->lock);
      log->calls.push_back(host + ":" + std::to_string(port));
      // running rises on entry and falls on exit, so most keeps the largest number of probes under
      // way together.
      log->most = std::max(log->most, ++log->running);
    }
    // The pause leaves room for a second probe to start, which would raise most to 2 if probes
    // overlapped.
    co_await sleep_for(std::chrono::milliseconds(5));
    std::lock_guard held(log->lock);
    --log->running;
    co_return host == "sys-a" ? boost::system::error_code()
                              : boost::system::error_code(EHOSTUNREACH, boost::system::system_category());
  };
  // The result is true because the map changed: n went, a and b came.
  EXPECT_TRUE(run(refresh_reachability(f.sap())));
  EXPECT_EQ(log->calls, (std::vector<std::string>{"sys-a:3300", "sys-b:3399"}));
  EXPECT_EQ(log->most, 1);
  const auto reach = f.sap().reach_map.with_lock([](const auto& map) { return map; });
  EXPECT_EQ(reach, (std::map<std::string, Reachability>{{"a", Reachability{std::nullopt, true, true}},
                                                        {"b", Reachability{"vpn_down", false, false}}}));
  EXPECT_EQ(connection_with_reach(f.sap(), status_connection("n", "")).find("reach")->is_null(), true);

  // The same answers give an equal map, so the second refresh reports no change.
  EXPECT_FALSE(run(refresh_reachability(f.sap())));
  // Through the method: nothing changed, nothing published; a change is.
  f.app.take_event_names();
  EXPECT_NE(f.call("sap.probe").find(R"("vpn":"up")"), std::string::npos);
  EXPECT_TRUE(f.app.take_event_names().empty());
  // Now sys-b answers as well. The word was already "up" through a, but b's record changes, and
  // that alone has to publish sap.changed.
  f.sap().services.connect = [](std::string, std::uint16_t) -> Task<boost::system::error_code> {
    co_return boost::system::error_code();
  };
  EXPECT_NE(f.call("sap.probe").find(R"("vpn":"up")"), std::string::npos);
  EXPECT_EQ(f.app.take_event_names(), (std::vector<std::string>{"sap.changed"}));
}

}  // namespace
}  // namespace zelto::sap
