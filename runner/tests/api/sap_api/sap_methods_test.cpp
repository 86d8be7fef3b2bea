// The "sap." methods through the dispatcher, against the fake SAP service:
// replies and error texts, the calls that reach the gateway, what is stored
// and saved afterwards, and the events local clients get.
#include "runner/src/api/sap_api/sap_methods.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/sap/gateway_functions.hpp"
#include "runner/src/sap/sap_state.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/tests/support/api_dispatch.hpp"
#include "runner/tests/support/sap_app_fixture.hpp"
#include "base/tests/support/json_text.hpp"

namespace zelto::sap_api {
namespace {

namespace fn = sap::gateway_function;
using testing::SapAppFixture;

// Leaves just the argument object, so the expectations do not depend on the other members of the
// request body. The body has to hold "args", as the found value is dereferenced at once.
std::string args_of(const testing::SapRequest& request) {
  return json::write_compact(*testing::json_value(request.body).find("args"));
}

sap::Stored stored_with(std::optional<sap::Organization> organization, std::vector<sap::Connection> connections = {}) {
  sap::Stored stored;
  stored.email = "old@example.test";
  stored.organization = std::move(organization);
  stored.machine_id = "m0";
  stored.bridge = sap::Bridge{"https://r.test", "s", "b"};
  stored.bridge_paired = true;
  stored.connections = std::move(connections);
  return stored;
}

TEST(SapEntry, NamesOutsideTheTableAreUnknownAfterTheStateOpened) {
  SapAppFixture f;
  // The names are close to real ones on purpose: a prefix of existing methods, another case, an
  // empty rest and an extra part at the end. Lookup must match the whole name exactly.
  for (const char* name : {"sap.status", "sap.connections", "sap.State", "sap.", "sap.connections.Create",
                           "sap.connections.create.x"}) {
    EXPECT_EQ(f.call(name), "error: unknown method " + std::string(name));
  }
  EXPECT_TRUE(f.service.requests().empty());
}

TEST(SapEntry, AStateThatCannotBeOpenedAnswersWithTheReadersText) {
  testing::AppFixture app;
  // A cut-off JSON object, written before the first call because the state is opened when a "sap."
  // method runs.
  app.folder().write("sap/state.json", "{\"email\":");
  // The expected text comes from the reader itself, so rewording its message does not break this
  // test.
  const std::string reader_text = sap::read_stored_json("{\"email\":").error().message();
  local_api::MethodRegistry methods = local_api::standard_methods();
  testing::TestLoop loop;
  // The name sap.status is not a method, yet the answer is the reader's error and not "unknown
  // method". This fixes the order: the state is opened first, then the name is looked up.
  EXPECT_EQ(testing::call_method(loop, methods, app.shared_app(), "sap.status", nullptr), "error: " + reader_text);
  EXPECT_EQ(testing::call_method(loop, methods, app.shared_app(), "sap.state", nullptr), "error: " + reader_text);
}

TEST(SapParams, RequiredTextsMissingOrOfAnotherType) {
  SapAppFixture f;
  struct Case {
    const char* method;
    const char* params;
    const char* key;
  };
  // Parameters that are no object, such as 5 or an array containing the word "email", are treated
  // like an object without the key. A null or numeric value gives the same text as a missing one.
  const std::vector<Case> cases = {
      {"sap.signIn.start", "{}", "email"},
      {"sap.signIn.start", R"({"email":5})", "email"},
      {"sap.signIn.start", "5", "email"},
      {"sap.signIn.start", R"(["email"])", "email"},
      {"sap.signIn.finish", R"({"code":"1"})", "email"},
      {"sap.organization.select", R"({"id":null})", "id"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.call(c.method, c.params), "error: bad_request: " + std::string(c.key) + " is required") << c.params;
  }
  EXPECT_EQ(f.call("sap.signIn.finish", R"({"email":"a@b.test"})"), "error: bad_request: code is required");
  EXPECT_TRUE(f.service.requests().empty());

  // An empty text counts as given. The method passes it on and leaves judging it to the gateway.
  EXPECT_EQ(f.call("sap.signIn.start", R"({"email":""})"), "{}");
  const auto sent = f.service.requests_for(fn::sign_in);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(args_of(sent[0]), R"({"params":{"email":""},"provider":"email-code"})");
  // Signing in goes to the action endpoint, which the request's function path alone would not
  // show.
  EXPECT_EQ(sent[0].target, "/api/action");
}

TEST(SapSignInStart, OnlyStartedTrueMeansACodeWasSent) {
  // The value must be the boolean true. False, a missing member, the text "true" and a null value
  // all end in the same refusal, so an odd answer is not mistaken for a sent code.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"started":true})", "{}"},
      {R"({"started":false})", "error: gateway_refused: the gateway answered: no code was sent"},
      {R"({})", "error: gateway_refused: the gateway answered: no code was sent"},
      {R"({"started":"true"})", "error: gateway_refused: the gateway answered: no code was sent"},
      {R"(null)", "error: gateway_refused: the gateway answered: no code was sent"},
  };
  SapAppFixture f;
  for (const auto& [value, expected] : cases) {
    f.service.script(fn::sign_in, 200, R"({"status":"success","value":)" + value + "}");
    EXPECT_EQ(f.call("sap.signIn.start", R"({"email":"a@b.test"})"), expected) << value;
  }
  // Holds after the successful row as well: asking for a code neither saves the state nor yields a
  // token.
  EXPECT_EQ(f.state_file(), "(missing)");
  EXPECT_FALSE(f.sap().gateway.has_gateway_refresh_token());
}

TEST(SapSignInFinish, RefusedCodesAndMissingTokensStoreNothing) {
  SapAppFixture f;
  // Nothing is scripted here, so this is the fake service's own refusal of 000000. It gets the
  // code invalid_code, while the accepted code without tokens below gets gateway_refused.
  EXPECT_EQ(f.call("sap.signIn.finish", R"({"email":"a@b.test","code":"000000"})"),
            "error: invalid_code: the gateway answered: Could not verify code");
  f.service.script(fn::sign_in, 200, R"({"status":"success","value":{}})");
  EXPECT_EQ(f.call("sap.signIn.finish", R"({"email":"a@b.test","code":"123456"})"),
            "error: gateway_refused: the gateway answered: the gateway gave no tokens");
  // Index 0 is the refused attempt; the request is logged with its code although it failed.
  EXPECT_EQ(args_of(f.service.requests_for(fn::sign_in).at(0)),
            R"({"params":{"code":"000000","email":"a@b.test"},"provider":"email-code"})");
  EXPECT_EQ(f.state_file(), "(missing)");
  EXPECT_FALSE(f.sap().gateway.has_gateway_refresh_token());
  // Not even the email is remembered in memory when no tokens arrive.
  EXPECT_EQ(f.stored(), sap::Stored{});
}

TEST(SapSignInFinish, ChoosesTheOrganizationStillListedElseTheCurrentOne) {
  struct Case {
    std::optional<sap::Organization> stored;
    std::string viewer;  // the viewer's organizations
    std::string expected_organization;
    // Tells whether the gateway was asked for the current organization: 0 when the stored choice
    // is still listed, 1 when a fallback is needed.
    std::size_t current_calls;
  };
  // In the first row o2 is still listed, so it is kept, but with the listed name Beta instead of
  // the stored Old. In the second, o9 is gone and the current organization o1 is fetched. In the
  // third nothing was stored, so o1 is used even though the viewer lists just o2.
  const std::vector<Case> cases = {
      {sap::Organization{"o2", "Old"}, R"([{"id":"o1","name":"Acme"},{"id":"o2","name":"Beta"}])", R"({"id":"o2","name":"Beta"})", 0},
      {sap::Organization{"o9", "Gone"}, R"([{"id":"o1","name":"Acme"}])", R"({"id":"o1","name":"Acme"})", 1},
      {std::nullopt, R"([{"id":"o2","name":"Beta"}])", R"({"id":"o1","name":"Acme"})", 1},
  };
  for (const Case& c : cases) {
    SapAppFixture f;
    // Keys have to exist for the device registration that is checked below.
    f.give_keys();
    sap::Stored before;
    before.organization = c.stored;
    f.set_stored(before);
    f.service.script(fn::viewer, 200, R"({"status":"success","value":{"organizations":)" + c.viewer + "}}", 5);
    const std::string reply = f.call("sap.signIn.finish", R"({"email":"New@B.test ","code":"123456"})");
    SCOPED_TRACE(c.viewer);
    ASSERT_TRUE(reply.starts_with("{")) << reply;
    EXPECT_EQ(json::write_compact(*testing::json_value(reply).find("organization")), c.expected_organization);
    // Capitals and the trailing blank come back exactly as typed: the email is not normalised in
    // the reply, nor in the file checked below.
    EXPECT_EQ(json::write_compact(*testing::json_value(reply).find("email")), R"("New@B.test ")");
    EXPECT_EQ(f.service.requests_for(fn::current_organization).size(), c.current_calls);
    const auto registered = f.service.requests_for(fn::register_device);
    ASSERT_EQ(registered.size(), 1u);
    // The device is registered under the organization chosen in this call, not under the one
    // stored before it.
    EXPECT_EQ(*testing::json_value(args_of(registered[0])).find("organizationId"), *testing::json_value(c.expected_organization).find("id"));
    EXPECT_NE(f.state_file().find("\"email\": \"New@B.test \""), std::string::npos);
    // Finishing a sign-in sends no event here, although it changes the stored account; its caller
    // gets the new status as the reply.
    EXPECT_TRUE(f.app.take_event_names().empty());
  }
}

TEST(SapSignInFinish, NoCurrentOrganizationKeepsTheTokensAndTheStoredAccount) {
  // No organization at all, one without an id, and one whose id is a number: each counts as
  // belonging to none.
  for (const char* current : {"null", R"({"name":"Acme"})", R"({"id":7,"name":"Acme"})"}) {
    SapAppFixture f;
    f.set_stored(stored_with(std::nullopt));
    f.service.script(fn::current_organization, 200, R"({"status":"success","value":)" + std::string(current) + "}");
    EXPECT_EQ(f.call("sap.signIn.finish", R"({"email":"a@b.test","code":"123456"})"),
              "error: no_organization: this account belongs to no organization")
        << current;
    // The old email and machine id survive, so the account is not half replaced when the last
    // lookup fails.
    EXPECT_EQ(f.stored(), stored_with(std::nullopt));
    // The list can still be fetched, which shows that the tokens were kept and the person need not
    // ask for a new code.
    EXPECT_EQ(f.call("sap.organizations"), R"({"organizations":[{"id":"o1","name":"Acme"}],"selected":null})");
  }
}

TEST(SapSignInFinish, AFreshFolderGetsAnIdentityAndRegistersItsKeys) {
  SapAppFixture f(true);
  // Guards the premise: without this check the test could pass on a folder that already had an
  // identity.
  ASSERT_FALSE(identity::holds_machine_record(f.app.app()));
  const std::string reply = f.call("sap.signIn.finish", R"({"email":"a@b.test","code":"123456"})");
  EXPECT_TRUE(std::filesystem::exists(f.app.home() / "identity.json"));
  EXPECT_TRUE(std::filesystem::exists(f.app.home() / "machine.json"));
  const auto record = identity::machine_record(f.app.app());
  ASSERT_TRUE(record);
  // The public keys are derived again from the machine secret in the record. The registration must
  // carry the keys of that record, otherwise the gateway would know a device that this machine
  // cannot act as.
  const keys::MachineKeys keys = keys::machine_keys_from_text(record->machine_secret).value();
  const auto registered = f.service.requests_for(fn::register_device);
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(args_of(registered[0]), R"({"name":")" + record->name + R"(","organizationId":"o1","platform":"linux",)"
                                    R"("publicKeys":{"box":")" + keys.box_public_key_text() + R"(","sign":")" +
                                    keys.signing_public_key_text() + R"("}})");
  const json::Value status = testing::json_value(reply);
  EXPECT_EQ(*status.find("signedIn"), json::Value(true));
  // Registered but not yet paired or connected: registration alone sets just the first of these
  // flags. The id is the one from the gateway's answer.
  EXPECT_EQ(json::write_compact(*status.find("machine")),
            R"({"bridgePaired":false,"id":"machine-1","registered":true,"relayConnected":false})");
  // Creating the identity may send events of its own, so the test rules out sap.changed instead of
  // expecting an empty list.
  for (const std::string& name : f.app.take_event_names()) EXPECT_NE(name, "sap.changed");
}

TEST(SapSignOut, KeepsOnlyTheConnectionsAndSignsOutWhileATokenIsHeld) {
  SapAppFixture f;
  f.sign_in();
  // One connection has an organization and the other has an empty one; signing out must keep both.
  const std::vector<sap::Connection> connections = {testing::sap_connection("c1", "o1"), testing::sap_connection("c2", "")};
  f.set_stored(stored_with(sap::Organization{"o1", "Acme"}, connections));
  // The gateway fails to sign out, yet the call below still answers "{}", drops the token and
  // clears the account. Signing out locally does not depend on the gateway's answer.
  f.service.script(fn::sign_out, 500, "broken");
  EXPECT_EQ(f.call("sap.signOut"), "{}");
  const auto signed_out = f.service.requests_for(fn::sign_out);
  ASSERT_EQ(signed_out.size(), 1u);
  EXPECT_EQ(args_of(signed_out[0]), "{}");
  EXPECT_FALSE(f.sap().gateway.has_gateway_refresh_token());
  // A default state plus the connections: email, organization, machine id and bridge must all be
  // gone.
  sap::Stored expected;
  expected.connections = connections;
  EXPECT_EQ(f.stored(), expected);
  EXPECT_EQ(sap::read_stored_json(f.state_file()).value(), expected);
  EXPECT_EQ(f.app.take_event_names(), (std::vector<std::string>{"sap.changed"}));

  // Signed out already: no call, saved all the same.
  std::filesystem::remove(f.app.home() / "sap" / "state.json");
  EXPECT_EQ(f.call("sap.signOut"), "{}");
  // The count stays at 1 because no token is held any more, while the removed file is back, which
  // proves the second save.
  EXPECT_EQ(f.service.requests_for(fn::sign_out).size(), 1u);
  EXPECT_EQ(sap::read_stored_json(f.state_file()).value(), expected);
}

TEST(SapOrganizations, ListAndSelect) {
  SapAppFixture f;
  f.give_keys();
  f.sign_in();
  EXPECT_EQ(f.call("sap.organizations"), R"({"organizations":[{"id":"o1","name":"Acme"}],"selected":null})");

  const sap::Stored before = stored_with(sap::Organization{"o0", "Zero"});
  f.set_stored(before);
  // Ids are compared with their case, so O1 does not match o1. The refusal comes before any
  // change: memory, file and registration are all checked for it.
  EXPECT_EQ(f.call("sap.organization.select", R"({"id":"O1"})"),
            "error: bad_request: not an organization of this person");
  EXPECT_EQ(f.stored(), before);
  EXPECT_EQ(f.state_file(), "(missing)");
  EXPECT_TRUE(f.service.requests_for(fn::register_device).empty());

  const std::string reply = f.call("sap.organization.select", R"({"id":"o1"})");
  EXPECT_EQ(json::write_compact(*testing::json_value(reply).find("organization")), R"({"id":"o1","name":"Acme"})");
  // The earlier m0 is replaced by the id that registering under the new organization returned.
  EXPECT_EQ(f.stored().machine_id, "machine-1");
  EXPECT_EQ(sap::read_stored_json(f.state_file()).value(), f.stored());
  EXPECT_EQ(f.service.requests_for(fn::register_device).size(), 1u);
  EXPECT_EQ(f.app.take_event_names(), (std::vector<std::string>{"sap.changed"}));
  EXPECT_EQ(f.call("sap.organizations"), R"({"organizations":[{"id":"o1","name":"Acme"}],"selected":"o1"})");
}

TEST(SapOrganizations, AFailedSaveAnswersWithItsOwnText) {
  SapAppFixture f;
  f.give_keys();
  f.sign_in();
  // A folder with content stands where the state file belongs, so saving fails without any special
  // hook in the code under test.
  std::filesystem::create_directories(f.app.home() / "sap" / "state.json" / "inside");
  // Saving once directly gives the exact text to expect, whatever the system calls this failure.
  const std::string save_text = sap::save_sap_state(f.sap()).error().message();
  EXPECT_EQ(f.call("sap.organization.select", R"({"id":"o1"})"), "error: " + save_text);
  EXPECT_EQ(save_text.find("gateway"), std::string::npos);
  // The save comes before the registration, so a state that cannot be written does not leave a
  // device registered at the gateway.
  EXPECT_TRUE(f.service.requests_for(fn::register_device).empty());
  EXPECT_TRUE(f.app.take_event_names().empty());
}

}  // namespace
}  // namespace zelto::sap_api
