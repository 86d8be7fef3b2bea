// Plugin requests on this Runner (handle_plugin_request) and their road
// from the local API (route_plugin_request).
#include "runner/src/plugins/installed/plugin_requests.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/plugins/installed/plugin_installation.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/tests/support/bot_api_fakes.hpp"
#include "runner/tests/support/plugin_app_fixture.hpp"
#include "runner/tests/support/plugin_samples.hpp"

namespace zelto::installed {
namespace {

using zelto::testing::http_manifest;
using Names = std::vector<std::string>;

// Each test starts with one installed plugin, "svc", which lacks its required variable and so
// reports needs_setup. Requests go through handle(), which runs them to completion on the test
// loop and flattens the outcome to text, so that a success and a failure can both be compared as
// strings.
struct PluginRequestsTest : ::testing::Test {
  zelto::testing::PluginAppFixture p;
  zelto::testing::TestLoop loop;
  app::App& app() { return p.app(); }

  void SetUp() override {
    plugins::Manifest manifest = http_manifest("svc");
    manifest.name = "Service";
    // The two flags are secret, then required. Being required is what keeps the plugin in
    // needs_setup until API_KEY has a value.
    manifest.variables = {{"API_KEY", "", true, true}};
    // Installing makes host calls of its own. They are drained right after, so that a test sees
    // only the calls its own requests cause.
    ASSERT_TRUE(install_plugin_from_manifest(app(), manifest, "inline").ok());
    (void)p.host().take_calls();
  }

  // The outcome as a reply carries it: compact JSON or "error: {message}".
  std::string handle(std::string method, std::string_view params) {
    auto value = json::parse(params);
    EXPECT_TRUE(value.ok()) << params;
    const Result<json::Value> outcome =
        loop.run(handle_plugin_request(p.f.shared_app(), std::move(method), std::move(*value), std::nullopt));
    return outcome ? json::write_compact(*outcome) : "error: " + outcome.error().message();
  }
};

TEST_F(PluginRequestsTest, HandlerChecksAndAnswers) {
  struct Case {
    std::string method;
    std::string params;
    std::string reply;
  };
  // The rows also pin the order of the checks. Verbs match by exact case. A plugin_id that is not
  // a string counts as missing, while an empty string is present but unknown. Bad variables are
  // reported before a missing plugin_id, as the row with the number 1 shows. Signing out an
  // unknown plugin answers null, even with a number as the server.
  const Case cases[] = {
      {"plugins.rename", R"({"plugin_id":"svc"})", "error: Unknown request plugins.rename"},
      {"Plugins.detail", R"({"plugin_id":"svc"})", "error: Unknown request Plugins.detail"},
      {"plugins.detail", R"({})", "error: missing plugin_id"},
      {"plugins.detail", R"({"plugin_id":7})", "error: missing plugin_id"},
      {"plugins.detail", R"({"plugin_id":""})", "error: Unknown plugin"},
      {"plugins.sign_out", R"({"plugin_id":"nope","server":3})", "null"},
      {"plugins.uninstall", R"({"plugin_id":"nope"})", "error: Unknown plugin"},
      {"plugins.variables", R"({"variables":{"A":1}})", ""},  // reader's text, checked below
      {"plugins.variables", R"({"variables":{}})", "error: missing plugin_id"},
      {"plugins.variables", R"({"plugin_id":"nope","variables":{}})", "error: Unknown plugin"},
      {"plugins.install", R"({})", ""},
      {"plugins.install", R"({"manifest":{"id":"x","name":"X","servers":{}}})", "error: X declares no MCP server."},
  };
  for (const Case& c : cases) {
    const std::string reply = handle(c.method, c.params);
    // An empty reply in the table means that only the start of the message is fixed; the rest is
    // the reader's own wording.
    if (c.reply.empty()) {
      EXPECT_TRUE(reply.starts_with(c.method == "plugins.install" ? "error: Not a plugin manifest: "
                                                                   : "error: variables: "))
          << c.method << " " << reply;
    } else {
      EXPECT_EQ(reply, c.reply) << c.method << " " << c.params;
    }
  }
  // Only "svc" is left, so neither the refused installs nor the refused uninstall changed the
  // list.
  EXPECT_EQ(p.state().installed.size(), 1u);
}

TEST_F(PluginRequestsTest, InstallWithoutSourceIsInlineAndAnswersTheStatus) {
  const std::string manifest = json::write_compact(plugins::manifest_to_value(http_manifest("fresh")));
  // A successful install answers with the plugin's status, its keys in alphabetical order. "fresh"
  // declares nothing that has to be filled in, so it is ready at once.
  EXPECT_EQ(handle("plugins.install", R"({"manifest":)" + manifest + "}"),
            R"({"description":"","detail":"Ready","icon":"","id":"fresh","name":"Plugin fresh","state":"ready","version":""})");
  EXPECT_EQ(find_installed_plugin(p.state().installed, "fresh")->source, "inline");
  // Installing the same id again replaces the entry and its source. Looking at the first character
  // is enough here: a status object starts with "{", a failure with "error".
  EXPECT_EQ(handle("plugins.install", R"({"source":"shelf","manifest":)" + manifest + "}").substr(0, 1), "{");
  EXPECT_EQ(find_installed_plugin(p.state().installed, "fresh")->source, "shelf");
  EXPECT_EQ(handle("plugins.uninstall", R"({"plugin_id":"fresh"})"), "null");
  EXPECT_FALSE(find_installed_plugin(p.state().installed, "fresh"));
}

TEST_F(PluginRequestsTest, ReadyVariablesMarkTheSignInCardsConnected) {
  // An empty variables object is a valid request that changes no value, yet the host is still told
  // to invalidate the plugin and refresh its catalog.
  EXPECT_EQ(handle("plugins.variables", R"({"plugin_id":"svc","variables":{}})"),
            R"({"description":"","detail":"Needs API_KEY","icon":"","id":"svc","name":"Service","state":"needs_setup","version":""})");
  EXPECT_EQ(p.host().take_calls(), (Names{"invalidate svc", "catalog svc"}));
  const std::string ready = handle("plugins.variables", R"({"plugin_id":"svc","variables":{"API_KEY":"k"}})");
  EXPECT_NE(ready.find(R"("state":"ready")"), std::string::npos) << ready;
  // The cards call is added only now that the resulting state is ready; the needs_setup answer
  // above did not cause it. It carries the plugin's id and its display name.
  EXPECT_EQ(p.host().take_calls(), (Names{"invalidate svc", "catalog svc", "cards svc Service"}));
}

TEST_F(PluginRequestsTest, RouteRunsHereForThisDeviceAndSendsEverythingElse) {
  zelto::testing::FakeRunnerRequests runners;
  // The fake fails with a message of its own, so an outcome with that text can only have come
  // through the remote path, and "here" only from the local handler.
  runners.answer = fail("Phone is offline.");
  const auto route = [&](std::string runner_id) {
    const Result<json::Value> outcome = loop.run(route_plugin_request(
        p.f.shared_app(), runners, std::move(runner_id), "plugins.detail", json::Object{{"plugin_id", "svc"}}));
    return outcome ? std::string("here") : outcome.error().message();
  };
  EXPECT_EQ(route(p.f.device_id()), "here");
  // A request for this device's own id is answered without touching the runner connection.
  EXPECT_TRUE(runners.sent.empty());
  EXPECT_EQ(route("dev-phone"), "Phone is offline.");
  // An empty id is not a shorthand for this device.
  EXPECT_EQ(route(""), "Phone is offline.") << "an id the roster does not hold goes out too";
  ASSERT_EQ(runners.sent.size(), 2u);
  EXPECT_EQ(runners.sent[0].runner_id, "dev-phone");
  EXPECT_EQ(runners.sent[0].verb, "plugins.detail");
  // The parameters travel unchanged as the body, beside the verb, and the wait for a reply is
  // limited to 20 seconds.
  EXPECT_EQ(runners.sent[0].body, R"({"plugin_id":"svc"})");
  EXPECT_EQ(runners.sent[0].limit, std::chrono::seconds(20));
}

}  // namespace
}  // namespace zelto::installed
