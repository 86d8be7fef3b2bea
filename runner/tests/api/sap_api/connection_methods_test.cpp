// The four connection methods through the dispatcher, against the fake SAP
// service: replies and error texts, the calls that reach the gateway, what
// is stored and saved, and the events.
#include "runner/src/api/sap_api/connection_methods.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/sap/gateway_functions.hpp"
#include "runner/tests/support/sap_app_fixture.hpp"
#include "base/tests/support/json_text.hpp"

namespace zelto::sap_api {
namespace {

namespace fn = sap::gateway_function;
using testing::SapAppFixture;

// Re-serialises the "args" member of the posted body, so a test can compare the whole argument
// object as one text. The result of find is dereferenced directly, so the request must carry
// "args". The expected texts list their keys alphabetically.
std::string args_of(const testing::SapRequest& request) {
  return json::write_compact(*testing::json_value(request.body).find("args"));
}

// The function paths of the log, leaving out the status and its lists.
std::vector<std::string> calls(SapAppFixture& f) {
  // Paths keep the order of the log, so comparing the whole vector checks the sequence of gateway
  // calls as well as their presence.
  std::vector<std::string> paths;
  for (const auto& request : f.service.requests()) {
    const std::string path = request.path();
    if (path != fn::list_systems && path != fn::viewer) paths.push_back(path);
  }
  return paths;
}

// Ports, the connected flag and set_up_here stay at their defaults. Comparing a stored connection
// with this one therefore also checks that those fields were left alone. The fixed values match
// create_params, where only the language and the HTTP port differ.
sap::Connection lang_connection(std::string id, std::string organization, std::string lang = "DE") {
  sap::Connection c;
  c.id = std::move(id);
  c.customer = "ACME";
  c.sid = "S4H";
  c.host = "s4h.acme";
  c.address = "10.0.0.7";
  c.sysnr = "00";
  c.client = "100";
  c.lang = std::move(lang);
  c.role = "dev";
  c.organization_id = std::move(organization);
  return c;
}

// The machine id "m0" and organization "o1" set here are the ones the expected confirm_systems
// arguments repeat. Passing false leaves the organization unset, although the test has still
// called sign_in.
sap::Stored stored_with(std::vector<sap::Connection> connections, bool organization = true) {
  sap::Stored stored;
  if (organization) stored.organization = sap::Organization{"o1", "Acme"};
  stored.machine_id = "m0";
  stored.bridge = sap::Bridge{"https://r.test", "s", "b"};
  stored.bridge_paired = true;
  stored.connections = std::move(connections);
  return stored;
}

// The password contains an escaped quote, so a step that builds JSON without escaping would show
// up in the sealed text. The null httpsPort stands for a port that was not given.
constexpr std::string_view create_params =
    R"({"customer":"ACME","sid":"S4H","host":"s4h.acme","address":"10.0.0.7","sysnr":"00","client":"100",)"
    R"("lang":"EN","role":"dev","httpPort":8000,"httpsPort":null,"sapUser":"DEVELOPER","password":"s3cr\"t"})";

TEST(SapConnectionsCreate, CreatesStoresConfirmsAndConnects) {
  SapAppFixture f;
  f.sign_in();
  f.set_stored(stored_with({}));
  const std::string reply = f.call("sap.connections.create", create_params);
  ASSERT_TRUE(reply.starts_with(R"({"connection":)")) << reply;
  // The order follows from what each step needs: the system id comes from the create answer, so
  // confirming and connecting come after it, and the sealing key is fetched before the call that
  // sends the sealed password.
  EXPECT_EQ(calls(f), (std::vector<std::string>{std::string(fn::create_system), std::string(fn::confirm_systems),
                                                std::string(fn::sealing_key), std::string(fn::connect)}));
  // The null httpsPort is left out instead of being sent as null, and organizationId is added from
  // the stored organization. SAP user and password are absent, because creating a system does not
  // pass them on.
  EXPECT_EQ(args_of(f.service.requests_for(fn::create_system).at(0)),
            R"({"address":"10.0.0.7","client":"100","customer":"ACME","host":"s4h.acme","httpPort":8000,)"
            R"("lang":"EN","organizationId":"o1","role":"dev","sid":"S4H","sysnr":"00"})");
  const auto opened = f.service.opened();
  ASSERT_EQ(opened.size(), 1u);
  // The plaintext is a JSON string whose content is itself JSON text, not a nested object. The
  // password's quote must still be escaped inside it.
  EXPECT_EQ(*opened[0].find("plaintext"), json::Value(R"({"sapUser":"DEVELOPER","sapPassword":"s3cr\"t"})"));
  const json::Value connected = *testing::json_value(reply).find("connection");
  EXPECT_EQ(*connected.find("connected"), json::Value(true));
  EXPECT_TRUE(connected.find("reach"));
  // The gateway chooses the id, so it is read from the reply and then expected in the confirm
  // request.
  const std::string id = connected.find("id")->as_string();
  EXPECT_EQ(args_of(f.service.requests_for(fn::confirm_systems).at(0)),
            R"({"machineId":"m0","organizationId":"o1","systemIds":[")" + id + R"("]})");
  // Searches for just the part of the password before its quote, since the quote would be escaped
  // in a JSON file and the full text could be missed.
  EXPECT_EQ(f.state_file().find("s3cr"), std::string::npos);
  // Creating and connecting together announce one change, not one for each step.
  EXPECT_EQ(f.app.take_event_names(), (std::vector<std::string>{"sap.changed"}));
  // Entered here, unlike a system adopted from the gateway's list.
  ASSERT_EQ(f.stored().connections.size(), 1u);
  EXPECT_TRUE(f.stored().connections[0].set_up_here);
  EXPECT_NE(f.state_file().find(R"("setUpHere": true)"), std::string::npos);
}

TEST(SapConnectionsCreate, RefusalsBeforeTheGatewayAndAnswersWithoutASystemId) {
  struct Case {
    std::string name;
    std::string params;
    bool organization;
    std::string create_answer;  // scripted when not empty
    std::string error;
    // Compared with the size of the whole filtered log, so a 1 also means that nothing followed
    // the create call: no confirm, no sealing key, no connect.
    std::size_t create_calls;
  };
  std::string one_digit(create_params);
  // The 12 is the length of "sysnr":"00" with its quotes: 7 for the key, 1 for the colon, 4 for
  // the value. A changed default in create_params needs this count checked too.
  one_digit.replace(one_digit.find(R"("sysnr":"00")"), 12, R"("sysnr":"7")");
  // The array row shows that parameters may also come by position: customer, sid, host, address,
  // then sysnr as the fifth value, where the number 0 is refused by type. The last two rows reach
  // the gateway, whose answer then has either no systemId or one that is not a string.
  const std::vector<Case> cases = {
      {"unreadable", R"({"customer":"ACME"})", true, "", "error: bad_request: missing field `sid`", 0},
      {"number sysnr", R"(["A","S","h","a",0])", true, "", "error: bad_request: invalid type: integer `0`, expected a string", 0},
      {"one digit", one_digit, true, "", "error: bad_request: the address and a two-digit instance are required", 0},
      {"no organization", std::string(create_params), false, "", "error: not_signed_in: not signed in", 0},
      {"no system id", std::string(create_params), true, R"({"status":"success","value":{"id":"x"}})",
       "error: the gateway gave no system id", 1},
      {"number system id", std::string(create_params), true, R"({"status":"success","value":{"systemId":5}})",
       "error: the gateway gave no system id", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SapAppFixture f;
    f.sign_in();
    f.set_stored(stored_with({}, c.organization));
    if (!c.create_answer.empty()) f.service.script(fn::create_system, 200, c.create_answer);
    EXPECT_EQ(f.call("sap.connections.create", c.params), c.error);
    EXPECT_EQ(calls(f).size(), c.create_calls);
    EXPECT_TRUE(f.stored().connections.empty());
    // set_stored changes the state in memory without writing it, so a missing file proves that the
    // refused call saved nothing.
    EXPECT_EQ(f.state_file(), "(missing)");
  }
}

TEST(SapConnectionsCreate, TheConnectionStaysStoredWhenConnectingFails) {
  SapAppFixture f;
  f.sign_in();
  f.set_stored(stored_with({}));
  // A successful answer with a null key lets creation go through and stops the flow at the next
  // step, before the password can be sealed.
  f.service.script(fn::sealing_key, 200, R"({"status":"success","value":null})");
  EXPECT_EQ(f.call("sap.connections.create", create_params),
            "error: sap_not_set_up: the gateway has no sealing key yet");
  const sap::Stored stored = f.stored();
  ASSERT_EQ(stored.connections.size(), 1u);
  // The id is copied from the stored connection because the gateway assigned it; every other field
  // is compared with a known value.
  sap::Connection expected = lang_connection(stored.connections[0].id, "o1", "EN");
  expected.http_port = 8000;
  expected.set_up_here = true;
  EXPECT_EQ(stored.connections[0], expected);  // not connected, no sapUser, no result
  // The file already equals the memory state although the call answered with an error, so the
  // connection is saved without waiting for connecting to succeed.
  EXPECT_EQ(sap::read_stored_json(f.state_file()).value(), stored);
}

TEST(SapConnectionsRemove, RemovesEveryCopyAndConfirmsBothOrganizations) {
  SapAppFixture f;
  f.sign_in();
  // The id c1 appears twice, under o2 and o1, with c2 between them. Removal has to go by id across
  // the whole list and not stop at the first match.
  f.set_stored(stored_with({lang_connection("c1", "o2"), lang_connection("c2", "o1"), lang_connection("c1", "o1")}));
  f.sap().reach_map.with_lock([](auto& reach) {
    reach["c1"] = sap::Reachability{};
    reach["c2"] = sap::Reachability{};
  });
  EXPECT_EQ(f.call("sap.connections.remove", R"({"id":"c1"})"), "{}");
  EXPECT_EQ(f.stored(), stored_with({lang_connection("c2", "o1")}));
  EXPECT_EQ(sap::read_stored_json(f.state_file()).value(), f.stored());
  // The reachability entry of c1 goes along with the connection, which leaves just the one for c2.
  EXPECT_EQ(f.sap().reach_map.with_lock([](const auto& reach) { return reach.size(); }), 1u);
  const auto confirms = f.service.requests_for(fn::confirm_systems);
  // The selected organization o1 is confirmed first, although the o2 copy stood earlier in the
  // list. The o2 request is sent even with an empty systemIds, since c1 was its last system here.
  ASSERT_EQ(confirms.size(), 2u);
  EXPECT_EQ(args_of(confirms[0]), R"({"machineId":"m0","organizationId":"o1","systemIds":["c2"]})");
  EXPECT_EQ(args_of(confirms[1]), R"({"machineId":"m0","organizationId":"o2","systemIds":[]})");
  EXPECT_EQ(f.app.take_event_names(), (std::vector<std::string>{"sap.changed"}));

  // Removing an unknown id still succeeds. It confirms the selected organization once more, which
  // brings the total from 2 to 3, and announces a change again.
  EXPECT_EQ(f.call("sap.connections.remove", R"({"id":"c9"})"), "{}");
  EXPECT_EQ(f.service.requests_for(fn::confirm_systems).size(), 3u);
  EXPECT_EQ(f.app.take_event_names(), (std::vector<std::string>{"sap.changed"}));
  EXPECT_EQ(f.call("sap.connections.remove", "{}"), "error: bad_request: id is required");
}

TEST(SapConnectionsConnect, ReadsItsParametersInOrder) {
  SapAppFixture f;
  // Each row breaks one more parameter further along. In the first row both id is missing and
  // sapUser has the wrong type, and the id is what gets reported; the lookup of the connection
  // comes after all three texts were read.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"sapUser":5,"password":"p"})", "error: bad_request: id is required"},
      {R"({"id":"c1","password":"p"})", "error: bad_request: sapUser is required"},
      {R"({"id":"c1","sapUser":"U","password":7})", "error: bad_request: password is required"},
      {R"({"id":"c1","sapUser":"U","password":"p"})", "error: bad_request: no connection c1 on this computer"},
  };
  f.sign_in();
  f.set_stored(stored_with({}));
  for (const auto& [params, error] : cases) EXPECT_EQ(f.call("sap.connections.connect", params), error) << params;
  // Checks the raw log instead of calls(), so the status requests are excluded as well.
  EXPECT_TRUE(f.service.requests().empty());
}

TEST(SapConnectionsConnect, AGivenLanguageIsTrimmedUpperCasedAndUpdatedWhenItDiffers) {
  struct Case {
    // Pasted unquoted into the parameters, so that a row can also hold a number.
    std::string lang;  // JSON value
    std::string stored_after;
    bool updated;
  };
  // " en " is trimmed and becomes EN; the sharp s grows to two letters, SS, so upper-casing is not
  // byte by byte. Blanks and the number 5 count as no language given and keep DE. "de" becomes DE
  // before the comparison, so it causes no update.
  const std::vector<Case> cases = {
      {R"(" en ")", "EN", true},     {"\"\xc3\x9f\"", "SS", true}, {R"("   ")", "DE", false},
      {"5", "DE", false},            {R"("DE")", "DE", false},     {R"("de")", "DE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    SapAppFixture f;
    f.sign_in();
    // The connection belongs to o2 while the selected organization is o1. The update must carry
    // the connection's own organization, and its one set port, without an httpPort member.
    sap::Connection stored = lang_connection("c1", "o2");
    stored.https_port = 44300;
    f.set_stored(stored_with({stored}));
    const std::string reply =
        f.call("sap.connections.connect", R"({"id":"c1","sapUser":"U","password":"p","lang":)" + c.lang + "}");
    ASSERT_TRUE(reply.starts_with(R"({"connection":)")) << reply;
    const auto updates = f.service.requests_for(fn::update_system);
    ASSERT_EQ(updates.size(), c.updated ? 1u : 0u);
    if (c.updated) {
      EXPECT_EQ(args_of(updates[0]),
                R"({"address":"10.0.0.7","client":"100","customer":"ACME","host":"s4h.acme","httpsPort":44300,)"
                R"("lang":")" + c.stored_after + R"(","organizationId":"o2","role":"dev","sid":"S4H","sysnr":"00",)"
                R"("systemId":"c1"})");
    }
    EXPECT_EQ(f.stored().connections.at(0).lang, c.stored_after);
    EXPECT_TRUE(f.stored().connections.at(0).connected);
    EXPECT_EQ(sap::read_stored_json(f.state_file()).value(), f.stored());
  }

  // A language for an unknown connection must not trigger update_system: the connection is looked
  // up before anything is sent.
  SapAppFixture f;
  f.sign_in();
  f.set_stored(stored_with({}));
  EXPECT_EQ(f.call("sap.connections.connect", R"({"id":"c9","sapUser":"U","password":"p","lang":"EN"})"),
            "error: bad_request: no connection c9 on this computer");
  EXPECT_TRUE(f.service.requests().empty());
}

TEST(SapConnectionsConfirm, AdoptsASavedSystem) {
  SapAppFixture f;
  f.sign_in();
  f.set_stored(stored_with({}));
  // s1 has usable address and instance but odd optional members: a numeric host, a fractional
  // port, a negative port and "true" as text. s2 is saved too, yet its instance "7" has one digit.
  // s3 is well formed.
  f.service.script(fn::list_systems, 200,
                   R"({"status":"success","value":{"systems":[)"
                   R"({"id":"s1","saved":true,"customer":"ACME","sid":"S4H","host":7,"address":"10.0.0.7",)"
                   R"("sysnr":"00","client":"100","lang":"EN","role":"dev","httpPort":8000.5,"httpsPort":-1,)"
                   R"("connected":"true"},)"
                   R"({"id":"s2","saved":true,"address":"10.0.0.8","sysnr":"7"},)"
                   R"({"id":"s3","saved":true,"address":"10.0.0.9","sysnr":"01","httpPort":8001,"connected":true}]}})",
                   3);
  EXPECT_EQ(f.call("sap.connections.confirm", R"({"id":"s9"})"), "error: bad_request: no saved system s9");
  EXPECT_EQ(f.call("sap.connections.confirm", R"({"id":"s2"})"),
            "error: bad_request: the saved system has no usable address and instance");
  // Both refusals leave memory and events untouched, so the single event checked below belongs to
  // s1 alone.
  EXPECT_TRUE(f.stored().connections.empty());
  EXPECT_TRUE(f.app.take_event_names().empty());

  const std::string reply = f.call("sap.connections.confirm", R"({"id":"s1"})");
  ASSERT_TRUE(reply.starts_with(R"({"connection":)")) << reply;
  EXPECT_TRUE(testing::json_value(reply).find("connection")->find("reach"));
  // Optional members of the wrong kind fall back instead of failing the call: the host becomes
  // empty, both ports stay unset and connected stays at its default. The organization is the
  // selected one, o1.
  sap::Connection expected = lang_connection("s1", "o1", "EN");
  expected.host = "";
  EXPECT_EQ(f.stored().connections, std::vector<sap::Connection>{expected});
  EXPECT_EQ(sap::read_stored_json(f.state_file()).value(), f.stored());
  EXPECT_EQ(args_of(f.service.requests_for(fn::confirm_systems).at(0)),
            R"({"machineId":"m0","organizationId":"o1","systemIds":["s1"]})");
  EXPECT_EQ(f.app.take_event_names(), (std::vector<std::string>{"sap.changed"}));

  f.service.script(fn::list_systems, 200,
                   R"({"status":"success","value":{"systems":[)"
                   R"({"id":"s3","saved":true,"address":"10.0.0.9","sysnr":"01","httpPort":8001,"connected":true}]}})",
                   3);
  ASSERT_TRUE(f.call("sap.connections.confirm", R"({"id":"s3"})").starts_with(R"({"connection":)"));
  // The second adopted system is appended behind s1, hence index 1. s1 remains stored although the
  // newly scripted list no longer names it.
  const sap::Connection adopted = f.stored().connections.at(1);
  // The counterpart of s1: a whole port number in range and a real boolean are taken over.
  EXPECT_EQ(adopted.http_port, std::optional<std::uint16_t>(8001));
  EXPECT_TRUE(adopted.connected);
}

}  // namespace
}  // namespace zelto::sap_api
