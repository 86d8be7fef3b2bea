// The calls that keep this computer's systems and the person's
// organizations in step with the gateway, against the fake SAP service.
#include "runner/src/sap/sap_systems.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/json_text.hpp"
#include "base/tests/support/manual_clock.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/sap/gateway_functions.hpp"
#include "runner/tests/support/fake_sap_service.hpp"

namespace zelto::sap {
namespace {

namespace fn = gateway_function;

// Drives one coroutine to its end on an io_context of its own. `run` returns only when no work is
// left, so `out` is filled by the time it is read. The task has to return and not throw:
// `detached` drops the exception, and `out` would stay empty.
template <class T>
T run_real_time(Task<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(
      io, [&]() -> Task<void> { out.emplace(co_await std::move(task)); }, boost::asio::detached);
  io.run();
  return std::move(*out);
}

// `sap` is declared last, so it is destroyed first, while the service, the folder and the clock it
// was built from still exist.
struct SystemsFixture {
  testing::FakeSapService service;
  testing::TempFolder folder;
  testing::ManualClock clock;
  std::shared_ptr<SapState> sap;
  SystemsFixture() {
    // The token minted below expires at 4000000000, so on this clock it has 3000000000 seconds
    // left.
    clock.set_since_epoch(std::chrono::seconds(1'000'000'000));
    sap = load_sap_stored_state(folder.path(), service.url(), secrets::DataProtector(folder.path() / "key"), clock)
              .value();
    const std::string token = service.mint(testing::json_value(R"({"sub":"u1","exp":4000000000})"));
    EXPECT_TRUE(sap->gateway
                    .store_gateway_tokens(testing::json_value(R"({"token":")" + token + R"(","refreshToken":"r"})"))
                    .ok());
  }
  // Replaces all three values in one locked step, so nothing stays from an earlier call: leaving
  // out `connections` empties them, and nullopt clears the organization or the machine.
  void choose(std::optional<std::string> organization, std::optional<std::string> machine,
              std::vector<Connection> connections = {}) {
    sap->stored.with_lock([&](Stored& s) {
      s.organization = organization ? std::optional<Organization>(Organization{*organization, "n"}) : std::nullopt;
      s.machine_id = machine;
      s.connections = connections;
    });
  }
  // Gives each saved system whole, as compact JSON, so a test also sees entries that have no id.
  // The list is copied out under the lock and written afterwards.
  std::vector<std::string> saved_ids() {
    std::vector<std::string> out;
    for (const auto& system : sap->saved_systems.with_lock([](const auto& list) { return list; })) {
      out.push_back(json::write_compact(system));
    }
    return out;
  }
};

// Of the six systems three stay, in the order sent and with members such as `extra` intact.
// `held-elsewhere` goes because a connection has that id, although under o9 and not the chosen o1.
// `s` goes because its `saved` is a string and not the boolean true. A missing or numeric id
// doesn't drop an entry.
TEST(ListSapSystems, KeepsSavedSystemsNotHeld) {
  SystemsFixture f;
  f.choose("o1", std::nullopt, {testing::sap_connection("held-elsewhere", "o9")});
  f.service.script(fn::list_systems, 200,
                   R"({"status":"success","value":{"systems":[)"
                   R"({"id":"held-elsewhere","saved":true},{"saved":true,"n":1},{"id":7,"saved":true},)"
                   R"({"id":"s","saved":"true"},{"id":"u","saved":false},{"id":"keep","saved":true,"extra":[1]}]}})");
  ASSERT_TRUE(run_real_time(list_sap_systems(*f.sap)).ok());
  EXPECT_EQ(f.saved_ids(), (std::vector<std::string>{R"({"n":1,"saved":true})", R"({"id":7,"saved":true})",
                                                     R"({"extra":[1],"id":"keep","saved":true})"}));
  EXPECT_EQ(f.service.requests_for(fn::list_systems).at(0).body,
            R"({"args":{"organizationId":"o1"},"format":"json","path":"protected/sap_systems:list"})");

  // An error status fails the call even under HTTP 200, and the three systems of the last good
  // answer stay.
  f.service.script(fn::list_systems, 200, R"({"status":"error","errorMessage":"down"})");
  EXPECT_EQ(run_real_time(list_sap_systems(*f.sap)).error().message(), "the gateway answered: down");
  EXPECT_EQ(f.saved_ids().size(), 3u);

  // Success without `systems` counts as an empty list and replaces the three.
  f.service.script(fn::list_systems, 200, R"({"status":"success","value":{}})");
  ASSERT_TRUE(run_real_time(list_sap_systems(*f.sap)).ok());
  EXPECT_TRUE(f.saved_ids().empty());
}

TEST(ConfirmDeviceSystems, OneCallPerOrganizationInByteOrder) {
  SystemsFixture f;
  // The fixture has stored a token, yet without a chosen organization both calls answer "not
  // signed in".
  f.choose(std::nullopt, std::nullopt);
  EXPECT_EQ(run_real_time(confirm_device_systems(*f.sap)).error().message(), "not signed in");
  EXPECT_EQ(run_real_time(list_sap_systems(*f.sap)).error().message(), "not signed in");
  // With an organization but no machine id the call succeeds without sending anything.
  f.choose("C", std::nullopt);
  EXPECT_TRUE(run_real_time(confirm_device_systems(*f.sap)).ok());
  EXPECT_TRUE(f.service.requests().empty());

  // A connection with an empty organization counts for the chosen one, so c1 goes under C. E comes
  // in through the argument and has no connection, so its call carries an empty `systemIds`.
  f.choose("C", "m1", {testing::sap_connection("b1", "B"), testing::sap_connection("a1", "A"), testing::sap_connection("c1", ""), testing::sap_connection("b2", "B")});
  ASSERT_TRUE(run_real_time(confirm_device_systems(*f.sap, "E")).ok());
  std::vector<std::string> bodies;
  for (const auto& request : f.service.requests_for(fn::confirm_systems)) bodies.push_back(request.body);
  const auto body = [](const std::string& args) {
    return R"({"args":)" + args + R"(,"format":"json","path":"protected/sap_devices:confirmSystems"})";
  };
  EXPECT_EQ(bodies, (std::vector<std::string>{
                        body(R"({"machineId":"m1","organizationId":"A","systemIds":["a1"]})"),
                        body(R"({"machineId":"m1","organizationId":"B","systemIds":["b1","b2"]})"),
                        body(R"({"machineId":"m1","organizationId":"C","systemIds":["c1"]})"),
                        body(R"({"machineId":"m1","organizationId":"E","systemIds":[]})"),
                    }));
}

TEST(ConfirmDeviceSystems, FirstFailureStops) {
  SystemsFixture f;
  f.choose("C", "m1", {testing::sap_connection("b1", "B"), testing::sap_connection("a1", "A")});
  // A sorts before B, so A's call meets this error; the single request counted below shows that
  // B's was not sent.
  f.service.script(fn::confirm_systems, 200, R"({"status":"error","errorMessage":"no"})");
  EXPECT_EQ(run_real_time(confirm_device_systems(*f.sap)).error().message(), "the gateway answered: no");
  EXPECT_EQ(f.service.requests_for(fn::confirm_systems).size(), 1u);
}

// An entry needs a string id: o1 stays with an empty name, while the numeric id 2 is dropped in
// spite of its name. The list returned is also the list stored.
TEST(FetchSapViewer, EntryRule) {
  SystemsFixture f;
  f.service.script(fn::viewer, 200,
                   R"({"status":"success","value":{"organizations":[{"id":"o1"},{"id":2,"name":"x"},null,"o",)"
                   R"({"id":"o3","name":"Three"},{"name":"no id"}]}})");
  const auto organizations = run_real_time(fetch_sap_viewer(*f.sap)).value();
  const std::vector<Organization> expected{{"o1", ""}, {"o3", "Three"}};
  EXPECT_EQ(organizations, expected);
  EXPECT_EQ(f.sap->organizations.with_lock([](const auto& list) { return list; }), expected);

  f.service.script(fn::viewer, 500, R"({"status":"error","errorMessage":"x"})");
  EXPECT_FALSE(run_real_time(fetch_sap_viewer(*f.sap)).ok());
  EXPECT_EQ(f.sap->organizations.with_lock([](const auto& list) { return list; }), expected);

  // A missing or null list is a success with no organizations, and it overwrites the two kept
  // through the failure above.
  for (const char* answer : {R"({"status":"success","value":{}})", R"({"status":"success","value":{"organizations":null}})"}) {
    f.service.script(fn::viewer, 200, answer);
    EXPECT_TRUE(run_real_time(fetch_sap_viewer(*f.sap)).value().empty()) << answer;
    EXPECT_TRUE(f.sap->organizations.with_lock([](const auto& list) { return list; }).empty()) << answer;
  }
}

}  // namespace
}  // namespace zelto::sap
