// Starting a server sign-in with recording sign-in operations: what is
// refused before anything shows, which road is taken, the texts of status
// and card, and the credentials and scopes worked out.
#include "runner/src/plugins/mcp_tools/server_sign_in_start.hpp"

#include <gtest/gtest.h>

#include "base/src/base/async/runtime.hpp"
#include "base/tests/support/shared_runtime.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/plugin_store.hpp"
#include "runner/tests/support/local_server_process.hpp"
#include "runner/tests/support/plugin_app_fixture.hpp"
#include "runner/tests/support/plugin_samples.hpp"
#include "runner/tests/support/recording_sign_in_operations.hpp"

namespace zelto::mcp_tools {
namespace {

using testing::shared_runtime;

// Adds one plugin, always with the id "remote", under the plugin lock that guards the state. It
// appends and does not replace, so each fixture calls it once.
void install(testing::PluginAppFixture& fixture, std::map<std::string, plugins::ServerSpec> servers,
             std::map<std::string, std::string> variables = {}) {
  installed::with_plugin_lock(fixture.app(), [&](installed::PluginState& state) {
    plugins::Installed entry = testing::installed_plugin("remote", std::move(servers));
    entry.variables = std::move(variables);
    state.installed.push_back(std::move(entry));
  });
}

// Runs the coroutine to its end on the shared runtime, so that a test can check the result and the
// recorded calls right afterwards. Without a requester, the sign-in is asked for on this Runner
// itself.
Result<mcp::SignInStart> start(testing::PluginAppFixture& fixture, testing::RecordingSignInOperations& operations,
                          std::string plugin = "remote", std::string server = "main",
                          std::optional<mcp::SignInCallback> requester = std::nullopt) {
  // A card is passed on every start, which is why the recorded calls below begin with "card
  // chat-1".
  std::optional<mcp::SignInCard> card = mcp::SignInCard{"chat-1", "message-1"};
  return shared_runtime().block_on(start_server_sign_in(fixture.f.shared_app(), operations, std::move(plugin),
                                                 std::move(server), card, std::move(requester)));
}

// The device endpoint and the client id together lead to the code road. The tests blank the id to
// show that the endpoint alone is not enough.
plugins::OauthSignIn device_code_oauth() {
  plugins::OauthSignIn oauth;
  oauth.device_authorization_endpoint = "https://login.example/device";
  oauth.token_endpoint = "https://login.example/token";
  oauth.client_id = "client";
  return oauth;
}

// Checks the refusals in the order plugin, server, kind of sign-in, and that none of them leaves a
// trace on a card or in the status.
TEST(StartServerSignIn, RefusesWhatCannotSignInWithoutShowingAnything) {
  struct Case {
    std::string plugin, server;
    std::string expected;
  };
  testing::PluginAppFixture fixture;
  testing::RecordingSignInOperations operations;
  plugins::StdioServer stdio;
  stdio.command = "tool";
  // Only main could sign in with OAuth. The others stand for a local process, a server without
  // sign-in and one with a bearer key.
  install(fixture, {{"main", testing::http_server("https://r.example/mcp", testing::oauth_sign_in())},
                    {"local", stdio},
                    {"open", testing::http_server("https://r.example/mcp")},
                    {"keyed", testing::http_server("https://r.example/mcp", plugins::BearerSignIn{"KEY"})}});
  // Discards whatever has been recorded so far, so that the check after the loop sees only calls
  // made by the starts.
  operations.take_calls();
  for (const Case& c : std::vector<Case>{{"nope", "main", "Unknown plugin"},
                                         {"remote", "gone", "Plugin remote has no server gone"},
                                         {"remote", "local", "local does not sign in with OAuth."},
                                         {"remote", "open", "open does not sign in with OAuth."},
                                         {"remote", "keyed", "keyed does not sign in with OAuth."}}) {
    auto started = start(fixture, operations, c.plugin, c.server);
    ASSERT_FALSE(started.ok()) << c.expected;
    EXPECT_EQ(started.error().message(), c.expected);
  }
  // A refusal is returned to the caller alone: no card is changed, and no status is left that a
  // later step would have to clear.
  EXPECT_TRUE(operations.take_calls().empty());
  EXPECT_TRUE(fixture.state().status_overrides.empty());
}

// Each case pairs settings with an optional asking device and expects one road: a device code or
// the browser on this Runner.
TEST(StartServerSignIn, TakesTheRoadTheSettingsChoose) {
  plugins::OauthSignIn browser = testing::oauth_sign_in();
  plugins::OauthSignIn fixed_callback = testing::oauth_sign_in();
  // With a fixed callback port the sign-in stays on this Runner, even though a phone asks and
  // offers a callback of its own.
  fixed_callback.callback_port = 7777;
  plugins::OauthSignIn blank_id = device_code_oauth();
  // Spaces alone count as no client id. With the device endpoint still set, this sends the sign-in
  // to the browser unless a variable supplies the id.
  blank_id.client_id = "   ";
  plugins::OauthSignIn blank_id_with_variable = blank_id;
  blank_id_with_variable.client_id_variable = "CLIENT";
  const mcp::SignInCallback phone{"Phone", "http://127.0.0.1:5000/callback"};
  // The message is the answer to the caller, the card is the text shown in the chat, and the road
  // is the operation recorded after the card.
  struct Case {
    std::string name;
    plugins::OauthSignIn oauth;
    std::map<std::string, std::string> variables;
    std::optional<mcp::SignInCallback> requester;
    std::string message;
    std::string status;
    std::string card;
    std::string road;
  };
  const std::string here = "Finish signing in in the browser on this Runner";
  for (const Case& c : std::vector<Case>{
           {"device code beats a requester", device_code_oauth(), {}, phone, "Getting a Plugin remote sign-in code.",
            "Getting a sign-in code…", "Getting a code…", "run remote main code"},
           {"a blank client id falls back to its variable", blank_id_with_variable, {{"CLIENT", "c2"}}, std::nullopt,
            "Getting a Plugin remote sign-in code.", "Getting a sign-in code…", "Getting a code…", "run remote main code"},
           {"without a client id the browser", blank_id, {}, std::nullopt,
            "Opened the Plugin remote sign-in page in the browser on this Runner.", here, here + ".",
            "run remote main browser"},
           {"a fixed callback keeps it here", fixed_callback, {}, phone,
            "Opened the Plugin remote sign-in page in the browser on this Runner.", here, here + ".",
            "run remote main browser"},
           {"browser here", browser, {}, std::nullopt,
            "Opened the Plugin remote sign-in page in the browser on this Runner.", here, here + ".",
            "run remote main browser"},
       }) {
    // Every case gets its own fixture and recorder, since install would otherwise add a second
    // plugin with the id "remote".
    testing::PluginAppFixture fixture;
    testing::RecordingSignInOperations operations;
    install(fixture, {{"main", testing::http_server("https://r.example/mcp", c.oauth)}}, c.variables);
    operations.take_calls();
    auto started = start(fixture, operations, "remote", "main", c.requester);
    ASSERT_TRUE(started.ok()) << c.name << ": " << started.error().message();
    EXPECT_EQ(started->message, c.message) << c.name;
    ASSERT_TRUE(started->done.has_value()) << c.name;
    // The outer optional belongs to receive; the inner one holds the text with which the sign-in
    // ended.
    EXPECT_EQ(shared_runtime().block_on(started->done->receive()), std::optional<std::optional<std::string>>(
                                                                 std::string(testing::kSignInNotAvailableText)))
        << c.name << ": the stand-in ends every sign-in";
    // The whole list is compared, so the card must be written before the sign-in runs and nothing
    // else may be called.
    EXPECT_EQ(operations.take_calls(),
              (std::vector<std::string>{"card chat-1 allowed " + c.card, c.road})) << c.name;
    // Only the second case has a name with this beginning. Its blank id must be replaced by the
    // value of CLIENT, "c2", by the time the job gets its settings.
    if (c.name.starts_with("a blank")) {
      EXPECT_EQ(operations.jobs().front().settings.client_id, "c2");
    }
  }
}

// Goes through the road for another device three times on one fixture: refused when the sign-in is
// to be kept pending, accepted, and failed because of the server's address.
TEST(StartServerSignIn, OpensTheAuthorizationForTheAskingDevice) {
  testing::PluginAppFixture fixture;
  testing::RecordingSignInOperations operations;
  // The scripted server answers discovery and client registration, the two requests needed before
  // an authorization address can be built. The "{base}" parts stand for the server's own address.
  json::Value routes(json::Object{
      {"routes",
       json::Value(json::Object{
           {"/.well-known/oauth-authorization-server",
            json::Value(json::Array{json::Value(json::Object{
                {"body", json::Value(json::Object{{"issuer", json::Value("{base}")},
                                                  {"authorization_endpoint", json::Value("{base}/authorize")},
                                                  {"token_endpoint", json::Value("{base}/token")},
                                                  {"registration_endpoint", json::Value("{base}/register")}})}})})},
           {"/register", json::Value(json::Array{json::Value(json::Object{
                             {"status", json::Value(201)},
                             {"body", json::Value(json::Object{{"client_id", json::Value("registered")}})}})})}})}});
  testing::ScriptedHttpServer server(fixture.f.home(), routes);
  plugins::OauthSignIn oauth = testing::oauth_sign_in();
  oauth.scopes = {"read"};
  install(fixture, {{"main", testing::http_server(server.url("/mcp"), oauth)}});
  // The stored scope sits among the plugin's secrets under "scope:" plus the server name. Its
  // double space and repeated word check that the text is cleaned when it is joined with the
  // configured "read".
  installed::with_plugin_lock(fixture.app(), [](installed::PluginState& state) {
    state.secrets["remote"]["scope:main"] = json::Value(json::Object{{"scope", json::Value("read  write write")}});
  });
  operations.take_calls();
  const mcp::SignInCallback phone{"Phone", "http://127.0.0.1:5000/callback"};

  // The recorder has no pending id yet, so it refuses to keep the sign-in, and the start fails
  // with the recorder's text.
  auto refused = start(fixture, operations, "remote", "main", phone);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), testing::kSignInNotAvailableText);
  // The card already tells the user to go to the phone when the refusal comes, so a finish with
  // the same error has to follow.
  EXPECT_EQ(operations.take_calls(),
            (std::vector<std::string>{"card chat-1 allowed Finish signing in in the browser on Phone.",
                                      "pending remote main",
                                      "finish remote main " + std::string(testing::kSignInNotAvailableText)}));
  // "read" from the settings and "read  write write" from the secrets must reach registration as
  // "read write".
  const std::string registered = server.requests("POST", "/register").front().find("body")->as_string();
  EXPECT_NE(registered.find(R"("scope":"read write")"), std::string::npos) << registered;

  // With an id to hand out, the same start now succeeds, so the refused attempt has left nothing
  // behind that blocks a new one.
  operations.pending_id = "pending-1";
  auto started = start(fixture, operations, "remote", "main", phone);
  ASSERT_TRUE(started.ok()) << started.error().message();
  EXPECT_EQ(started->message, "Open the Plugin remote sign-in page on Phone.");
  EXPECT_EQ(started->sign_in_id, "pending-1");
  ASSERT_TRUE(started->authorization_url.has_value());
  // The address is returned for the phone to open, and the sign_in_id identifies the pending
  // sign-in that belongs to it.
  EXPECT_TRUE(started->authorization_url->starts_with(server.url("/authorize?")));
  // The status has the card's sentence without the full stop.
  EXPECT_EQ(fixture.state().status_overrides["remote"],
            (installed::StatusOverride{"connecting", "Finish signing in in the browser on Phone"}));

  // A failed start reaches the card and the status through its finish.
  installed::with_plugin_lock(fixture.app(), [&](installed::PluginState& state) {
    // The plugin is the only one installed, so back() finds it, and std::get relies on main being
    // an HTTP server. The new address uses plain http on a named host, which is refused.
    std::get<plugins::HttpServer>(state.installed.back().manifest.servers["main"]).url = "http://r.example/mcp";
  });
  operations.take_calls();
  auto plain = start(fixture, operations, "remote", "main", phone);
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().message(), "Plugin remote uses plain http, and Zelto sends sign-ins and tokens only over https.");
  // The last recorded call carries the same text as the returned error, so the card and the caller
  // do not disagree about the reason.
  EXPECT_EQ(operations.take_calls().back(), "finish remote main " + plain.error().message());
}

// Checks the two helpers directly, with inputs that would be laborious to reach through a full
// sign-in.
TEST(StartServerSignIn, WorksOutCredentialsAndScopes) {
  struct Case {
    std::optional<std::string> literal, variable;
    std::map<std::string, std::string> values;
    std::optional<std::string> expected;
  };
  // The literal is expanded first, and the variable is used only if the result is blank. "${ID}"
  // gives " x " with its spaces kept, since blankness is tested but nothing is trimmed.
  // "${MISSING:-}" expands to nothing and falls back to ID, whose tab is blank too, so no value
  // remains.
  for (const Case& c : std::vector<Case>{{"${ID}", {}, {{"ID", " x "}}, " x "},
                                         {"  ", "ID", {{"ID", "v"}}, "v"},
                                         {"${MISSING:-}", "ID", {{"ID", "\t"}}, std::nullopt},
                                         {{}, {}, {}, std::nullopt}}) {
    EXPECT_EQ(resolve_credential_value(c.values, c.literal, c.variable), c.expected);
  }
  // Configured scopes come first, then the stored words not yet in the list. The double space
  // yields no empty scope.
  EXPECT_EQ(sign_in_scopes({"read"}, json::Value(json::Object{{"scope", json::Value("read  write write")}})),
            (std::vector<std::string>{"read", "write"}));
  // A stored scope that is not a string is ignored. The configured list then comes back unchanged,
  // with its repeat.
  EXPECT_EQ(sign_in_scopes({"a", "a"}, json::Value(json::Object{{"scope", json::Value(3)}})),
            (std::vector<std::string>{"a", "a"}));
}

}  // namespace
}  // namespace zelto::mcp_tools
