// Connecting a stored connection against the fake SAP service, which opens
// every sealed logon with its own private key: what is sent, what the fake
// opened, what is stored and saved, and the events.
#include "runner/src/sap/connect_system.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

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

// Rewrites the arguments without spaces, so that they compare as text whatever the layout of the
// body. The body must have an args member.
std::string args_of(const testing::SapRequest& request) {
  return json::write_compact(*testing::json_value(request.body).find("args"));
}

Connection acme_connection(std::string id, std::string organization) {
  Connection c;
  c.id = std::move(id);
  c.customer = "ACME";
  c.address = "10.0.0.7";
  c.sysnr = "00";
  c.organization_id = std::move(organization);
  return c;
}

// The selected organization is o1, and the bridge counts as paired already. Connections keep the
// order given, which lets a test find them by index.
Stored stored_with(std::vector<Connection> connections) {
  Stored stored;
  stored.organization = Organization{"o1", "Acme"};
  stored.machine_id = "m0";
  stored.bridge = Bridge{"https://r.test", "s", "b"};
  stored.bridge_paired = true;
  stored.connections = std::move(connections);
  return stored;
}

// Folds both outcomes into one text: a connected answer starts with {"connection": and a failure
// with "error: ", so a prefix tells them apart.
std::string outcome(Result<json::Value> result) {
  return result.ok() ? json::write_compact(*result) : "error: " + result.error().message();
}

// Blocks until the call has ended, so whatever should happen during it has to come from another
// thread.
std::string connect(SapAppFixture& f, std::string id, std::string user, std::string_view password) {
  return outcome(testing::run_real_time(
      connect_sap_system(f.sap(), f.app.app(), std::move(id), std::move(user), SecretText(password))));
}

TEST(ConnectSapSystem, SealsForTheConnectionsOwnOrganizationElseTheSelectedOne) {
  struct Case {
    std::string connection_organization;
    std::string used;
  };
  // An empty organization on the connection falls back to the selected o1, while o2 is used
  // although o1 is selected.
  for (const Case& c : {Case{"", "o1"}, Case{"o2", "o2"}}) {
    SCOPED_TRACE(c.used);
    SapAppFixture f;
    f.sign_in();
    // c0 stands before c1 to show that the connection is found by its id and its neighbour stays
    // untouched.
    f.set_stored(stored_with({acme_connection("c0", "o1"), acme_connection("c1", c.connection_organization)}));
    // The quote, the line break and the two-byte letter each have to survive JSON escaping and
    // sealing.
    const std::string reply = connect(f, "c1", "DEVELOPER", "pa\"ss\n\xc3\xa9");
    ASSERT_TRUE(reply.starts_with(R"({"connection":)")) << reply;

    const auto key_calls = f.service.requests_for(fn::sealing_key);
    ASSERT_EQ(key_calls.size(), 1u);
    EXPECT_EQ(key_calls[0].target, "/api/query");
    EXPECT_EQ(args_of(key_calls[0]), R"({"organizationId":")" + c.used + R"("})");
    const auto connects = f.service.requests_for(fn::connect);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].target, "/api/action");
    const json::Value args = testing::json_value(args_of(connects[0]));
    // The count is pinned so that an added argument, such as the password in clear, would fail
    // here.
    EXPECT_EQ(args.as_object().size(), 4u);
    EXPECT_EQ(*args.find("organizationId"), json::Value(c.used));
    EXPECT_EQ(*args.find("systemId"), json::Value("c1"));
    EXPECT_EQ(*args.find("sapUser"), json::Value("DEVELOPER"));
    // Opened with associated data of that organization, the token's person
    // and the system.
    const auto opened = f.service.opened();
    ASSERT_EQ(opened.size(), 1u);
    // The plaintext is JSON within JSON, so its quotes are escaped twice: pa"ss is pa\"ss inside
    // the logon and pa\\\"ss in this text. The two bytes of the letter pass through unescaped.
    EXPECT_EQ(json::write_compact(opened[0]),
              R"({"plaintext":"{\"sapUser\":\"DEVELOPER\",\"sapPassword\":\"pa\\\"ss\\n)"
              "\xc3\xa9"
              R"(\"}","systemId":"c1"})");
    // Looks for pa\"ss, the form the password would have inside a JSON body.
    EXPECT_EQ(connects[0].body.find("pa\\\"ss"), std::string::npos);

    const json::Value connected = *testing::json_value(reply).find("connection");
    EXPECT_EQ(json::write_compact(*connected.find("result")),
              R"({"check":null,"code":null,"ok":true,"toolsCount":0})");
    EXPECT_EQ(*connected.find("connected"), json::Value(true));
    EXPECT_EQ(*connected.find("sapUser"), json::Value("DEVELOPER"));
    EXPECT_TRUE(connected.find("reach"));
    Stored after = f.stored();
    EXPECT_EQ(after.connections[0], acme_connection("c0", "o1"));
    EXPECT_EQ(after.connections[1].sap_user, "DEVELOPER");
    EXPECT_TRUE(after.connections[1].connected);
    EXPECT_EQ(read_stored_json(f.state_file()).value(), after);
    EXPECT_EQ(f.app.take_event_names(), (std::vector<std::string>{"sap.changed"}));
  }
}

TEST(ConnectSapSystem, RecordsTheAnswerOrTheRefusal) {
  struct Case {
    std::string answer;  // the whole HTTP body of the connect answer
    std::string result;
    bool connected;
  };
  // ok counts only as a true boolean: a missing ok and the text "true" both become false. A
  // missing toolsCount, check or error turns into null, the gateway's error text becomes the code,
  // and a refusal of the whole call gets the code gateway_refused with the message beside it.
  const std::vector<Case> cases = {
      {R"({"status":"success","value":{}})", R"({"check":null,"code":null,"ok":false,"toolsCount":null})", false},
      {R"({"status":"success","value":{"ok":true,"error":null,"toolsCount":12,"check":{"rfc":"ok"}}})",
       R"({"check":{"rfc":"ok"},"code":null,"ok":true,"toolsCount":12})", true},
      {R"({"status":"success","value":{"ok":"true","error":"locked"}})",
       R"({"check":null,"code":"locked","ok":false,"toolsCount":null})", false},
      {R"({"status":"error","errorMessage":"system is locked"})",
       R"({"check":null,"code":"gateway_refused","message":"system is locked","ok":false,"toolsCount":null})",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    SapAppFixture f;
    f.sign_in();
    f.set_stored(stored_with({acme_connection("c1", "")}));
    f.service.script(fn::connect, 200, c.answer);
    const std::string reply = connect(f, "c1", "U", "pw");
    ASSERT_TRUE(reply.starts_with(R"({"connection":)")) << reply;
    const Connection stored = f.stored().connections.at(0);
    EXPECT_EQ(json::write_compact(*stored.result), c.result);
    EXPECT_EQ(stored.connected, c.connected);
    // The user is stored on a refusal too, while connected follows ok.
    EXPECT_EQ(stored.sap_user, "U");
    EXPECT_EQ(read_stored_json(f.state_file()).value(), f.stored());
    EXPECT_EQ(f.app.take_event_names(), (std::vector<std::string>{"sap.changed"}));
  }
}

TEST(ConnectSapSystem, FailuresBeforeTheAnswerRecordNothing) {
  // connect_calls is how many connect requests the service saw: none when the key or the
  // connection is unusable, since sealing comes before sending.
  struct Case {
    std::string name;
    std::function<void(SapAppFixture&)> script;
    std::string id;
    std::string error;  // a prefix of the error text
    std::size_t connect_calls;
  };
  const std::vector<Case> cases = {
      {"no sealing key",
       [](SapAppFixture& f) { f.service.script(fn::sealing_key, 200, R"({"status":"success","value":null})"); },
       "c1", "error: sap_not_set_up: the gateway has no sealing key yet", 0},
      {"not a sealing key",
       [](SapAppFixture& f) { f.service.script(fn::sealing_key, 200, R"({"status":"success","value":{"kid":"k"}})"); },
       "c1", "error: missing field `publicKeyPem`", 0},
      {"not an RSA key",
       [](SapAppFixture& f) {
         // This passes the reader, as both fields are text, and fails one step later when the PEM
         // is parsed.
         f.service.script(fn::sealing_key, 200, R"({"status":"success","value":{"kid":"k","publicKeyPem":"x"}})");
       },
       "c1", "error: the sealing key is not an RSA public key: no PEM text", 0},
      {"unknown connection", [](SapAppFixture&) {}, "c9", "error: bad_request: no connection c9 on this computer", 0},
      // The HTTP client sends a request again once when its connection
      // drops, so the fake drops both.
      {"unreachable",
       [](SapAppFixture& f) {
         f.service.script_drop(fn::connect);
         f.service.script_drop(fn::connect);
       },
       "c1", "error: the gateway could not be reached: ", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SapAppFixture f;
    f.sign_in();
    const Stored before = stored_with({acme_connection("c1", "")});
    f.set_stored(before);
    c.script(f);
    EXPECT_TRUE(connect(f, c.id, "U", "pw").starts_with(c.error));
    EXPECT_EQ(f.service.requests_for(fn::connect).size(), c.connect_calls);
    EXPECT_EQ(f.stored(), before);
    // The fixture's text for a state file that was not written, so a failure saves nothing.
    EXPECT_EQ(f.state_file(), "(missing)");
    EXPECT_TRUE(f.app.take_event_names().empty());
  }

  SapAppFixture signed_out;
  signed_out.sign_in();
  // The gateway session stays signed in; the missing organization alone gives this error, before a
  // single request.
  Stored no_organization = stored_with({acme_connection("c1", "")});
  no_organization.organization.reset();
  signed_out.set_stored(no_organization);
  EXPECT_EQ(connect(signed_out, "c1", "U", "pw"), "error: not signed in");
  EXPECT_TRUE(signed_out.service.requests().empty());
}

TEST(ConnectSapSystem, AConnectionRemovedDuringTheCallWentAway) {
  SapAppFixture f;
  f.sign_in();
  f.set_stored(stored_with({acme_connection("c1", "")}));
  // The second of delay leaves the other thread time to remove the connection while the answer is
  // pending.
  f.service.script_delay(fn::connect, 1.0);
  std::thread remover([&] {
    // The fake logs the call before it starts its delay.
    while (f.service.requests_for(fn::connect).empty()) std::this_thread::yield();
    f.sap().stored.with_lock([](Stored& s) { s.connections.clear(); });
  });
  // An EXPECT lets the test run on to the join when it fails; leaving with the thread unjoined
  // would end the whole program.
  EXPECT_EQ(connect(f, "c1", "U", "pw"), "error: the connection went away");
  remover.join();
  EXPECT_EQ(f.state_file(), "(missing)");
  EXPECT_TRUE(f.app.take_event_names().empty());
}

TEST(ConnectSapSystem, AfterARestartTheStoredRefreshTokenNamesThePerson) {
  SapAppFixture f;
  f.service.accept_refresh_token("r0");
  ASSERT_TRUE(f.sap().secrets->set(fn::refresh_token_item, "r0").ok());
  // No sign-in took place, so the call has to trade r0 for an access token before it can ask the
  // gateway.
  ASSERT_FALSE(f.sap().gateway.access_token());
  f.set_stored(stored_with({acme_connection("c1", "")}));
  const std::string reply = connect(f, "c1", "U", "pw");
  ASSERT_TRUE(reply.starts_with(R"({"connection":)")) << reply;
  const auto opened = f.service.opened();
  ASSERT_EQ(opened.size(), 1u);
  // The service could open the logon, so the person bound into it was the one the refreshed token
  // names.
  EXPECT_EQ(*opened[0].find("plaintext"), json::Value(R"({"sapUser":"U","sapPassword":"pw"})"));
}

}  // namespace
}  // namespace zelto::sap
