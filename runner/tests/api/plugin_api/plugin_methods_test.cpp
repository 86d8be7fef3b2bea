// The plugins.* methods of the local API: their checks in order, what they
// send to the plugin's Runner and how they wrap its answer.
#include "runner/src/api/plugin_api/plugin_methods.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/tests/support/bot_api_fakes.hpp"
#include "runner/tests/support/plugin_app_fixture.hpp"

namespace zelto::plugin_api {
namespace {

// gtest builds a new fixture object for each test, so the methods, the list of sent requests and
// the preset answer start afresh each time.
struct PluginMethodsTest : ::testing::Test {
  zelto::testing::PluginAppFixture p;
  zelto::testing::TestLoop loop;
  // The same object is handed to the methods under test and kept here, so a test can set `answer`
  // before a call and read `sent` after it.
  std::shared_ptr<zelto::testing::FakeRunnerRequests> runners = std::make_shared<zelto::testing::FakeRunnerRequests>();
  local_api::MethodRegistry methods;

  PluginMethodsTest() { methods.add(plugin_methods(runners)); }

  // Runs one API call by name through the dispatcher, so the registration is tested along with the
  // method. A success comes back as compact JSON and a failure as "error: " plus its message,
  // which lets one string comparison cover both.
  std::string call(std::string method, const std::string& params) {
    auto value = json::parse(params);
    // `params` must be valid JSON. A failed EXPECT is reported but does not stop the function, and
    // the next line reads the parsed value.
    EXPECT_TRUE(value.ok()) << params;
    local_api::MethodCall request{p.f.shared_app(), std::move(*value), std::move(method)};
    const local_api::MethodOutcome outcome = loop.run(local_api::dispatch_api_request(methods, std::move(request)));
    return outcome ? json::write_compact(*outcome) : "error: " + outcome.error().message();
  }
  // The params with this Device's runner_id in front.
  std::string here(std::string_view rest) { return R"({"runner_id":")" + p.f.device_id() + "\"" + std::string(rest) + "}"; }
};

TEST_F(PluginMethodsTest, ChecksInOrder) {
  // `reply_start` is a prefix, because messages such as "Not a plugin manifest: " go on with
  // details that this table does not fix.
  struct Case {
    std::string method;
    std::string params;
    std::string reply_start;
  };
  // `here` puts this Device's id first, so its argument must be empty or begin with a comma:
  // `here("")` gives `{"runner_id":"<id>"}`. The table shows that a null manifest counts as given
  // and is judged even when plugin_id is absent too. It also shows that set_variables reads
  // `variables` before it looks the plugin up. Signing out an unknown plugin and cancelling an
  // unknown sign-in succeed with null.
  const Case cases[] = {
      {"plugins.install", R"({"plugin_id":"deepwiki"})", "error: missing runner_id"},
      {"plugins.install", R"({"runner_id":"","plugin_id":"deepwiki"})", "error: missing runner_id"},
      {"plugins.install", here(R"(,"manifest":null)"), "error: Not a plugin manifest: "},
      {"plugins.install", here(R"(,"manifest":null,"plugin_id":"deepwiki")"), "error: Not a plugin manifest: "},
      {"plugins.install", here(""), "error: missing plugin_id"},
      {"plugins.install", here(R"(,"plugin_id":"DeepWiki")"), "error: No plugin DeepWiki in the marketplace"},
      {"plugins.uninstall", R"({"plugin_id":"a"})", "error: missing runner_id"},
      {"plugins.uninstall", here(""), "error: missing plugin_id"},
      {"plugins.detail", here(R"(,"plugin_id":"")"), "error: missing plugin_id"},
      {"plugins.detail", here(R"(,"plugin_id":"nope")"), "error: Unknown plugin"},
      {"plugins.set_variables", here(R"(,"plugin_id":"nope")"), "error: variables: "},
      {"plugins.set_variables", here(R"(,"plugin_id":"nope","variables":{})"), "error: Unknown plugin"},
      {"plugins.sign_out", here(R"(,"plugin_id":"nope")"), "null"},
      {"plugins.auth.cancel", R"({})", "null"},
      {"plugins.auth.cancel", R"({"sign_in":"s-1"})", "null"},
  };
  for (const Case& c : cases) {
    const std::string reply = call(c.method, c.params);
    EXPECT_TRUE(reply.starts_with(c.reply_start)) << c.method << " " << c.params << " -> " << reply;
  }
  // The rows that name a Runner name this one, so neither the refusals nor the null answers may
  // send a request elsewhere.
  EXPECT_TRUE(runners.get()->sent.empty());
}

TEST_F(PluginMethodsTest, InstallFromTheMarketplaceOnThisRunnerThenManageIt) {
  // The steps build on one another: detail, set_variables and uninstall need the record that this
  // install writes. The reply is compared whole, with its keys in alphabetical order.
  EXPECT_EQ(call("plugins.install", here(R"(,"plugin_id":"deepwiki")")),
            R"({"status":{"description":"Ask questions about public GitHub repositories and read their generated wikis.","detail":"Ready","icon":"book","id":"deepwiki","name":"DeepWiki","state":"ready","version":"1"}})");
  EXPECT_EQ(installed::find_installed_plugin(p.state().installed, "deepwiki")->source, "marketplace");

  const std::string detail = call("plugins.detail", here(R"(,"plugin_id":"deepwiki")"));
  EXPECT_NE(detail.find(R"("source":"marketplace")"), std::string::npos) << detail;
  // `{"status":` is 10 characters long, so this compares the wrapper and leaves the status itself
  // open.
  EXPECT_EQ(call("plugins.set_variables", here(R"(,"plugin_id":"deepwiki","variables":{"TOKEN":"t"})")).substr(0, 10),
            R"({"status":)");
  // Uninstall answers null, so the empty list on the next line is what shows that the record is
  // gone.
  EXPECT_EQ(call("plugins.uninstall", here(R"(,"plugin_id":"deepwiki")")), "null");
  EXPECT_TRUE(p.state().installed.empty());
}

TEST_F(PluginMethodsTest, AnInlineManifestWithAPluginIdIsAMarketplaceInstall) {
  const std::string manifest = json::write_compact(plugins::manifest_to_value(zelto::testing::http_manifest("mine")));
  ASSERT_EQ(call("plugins.install", here(R"(,"manifest":)" + manifest)).substr(0, 10), R"({"status":)");
  EXPECT_EQ(installed::find_installed_plugin(p.state().installed, "mine")->source, "inline");
  // The plugin_id here is the number 7, not the manifest's id, and the source still becomes
  // "marketplace". The presence of the field decides, not its value. The plugin keeps the id
  // "mine" from the manifest, and the lookup below sees the new source in place of "inline".
  ASSERT_EQ(call("plugins.install", here(R"(,"plugin_id":7,"manifest":)" + manifest)).substr(0, 10), R"({"status":)");
  EXPECT_EQ(installed::find_installed_plugin(p.state().installed, "mine")->source, "marketplace");
}

TEST_F(PluginMethodsTest, AnotherRunnersRequestsGoOutAndItsAnswerComesBack) {
  // The fake gives this answer to each request until a test replaces it, so the next two calls
  // both receive it.
  runners->answer = json::Value(json::Object{{"state", "ready"}});
  // set_variables wraps the other Runner's answer in `status`, while sign_out below hands the same
  // answer on as it came.
  EXPECT_EQ(call("plugins.set_variables", R"({"runner_id":"dev-phone","plugin_id":"a","variables":{"K":"v"}})"),
            R"({"status":{"state":"ready"}})");
  EXPECT_EQ(call("plugins.sign_out", R"({"runner_id":"dev-phone","plugin_id":"a"})"), R"({"state":"ready"})");
  // A failure of the request becomes the method's own error, with the text unchanged.
  runners->answer = fail("Phone did not answer in time.");
  EXPECT_EQ(call("plugins.detail", R"({"runner_id":"dev-phone","plugin_id":"a"})"),
            "error: Phone did not answer in time.");
  EXPECT_EQ(call("plugins.install", R"({"runner_id":"dev-phone","plugin_id":"deepwiki"})"),
            "error: Phone did not answer in time.");
  // The two failed calls are recorded as well: index 0 is set_variables, 1 sign_out, 2 detail and
  // 3 install.
  ASSERT_EQ(runners->sent.size(), 4u);
  // The verb sent to a Runner can differ from the API method: plugins.set_variables goes out as
  // plugins.variables.
  EXPECT_EQ(runners->sent[0].verb, "plugins.variables");
  EXPECT_EQ(runners->sent[0].body, R"({"plugin_id":"a","variables":{"K":"v"}})");
  // The call named no server, and the body says so with an explicit null instead of leaving the
  // field out.
  EXPECT_EQ(runners->sent[1].body, R"({"plugin_id":"a","server":null})");
  EXPECT_EQ(runners->sent[3].verb, "plugins.install");
  // The caller gave just the id "deepwiki". The manifest is filled in on this side and sent whole
  // together with its source.
  EXPECT_TRUE(runners->sent[3].body.starts_with(R"({"manifest":{)"));
  EXPECT_TRUE(runners->sent[3].body.ends_with(R"("source":"marketplace"})"));
}

TEST_F(PluginMethodsTest, AuthCancelCancelsOnlyItsOwnSignIn) {
  CancellationToken pending = p.app().begin_plugin_sign_in("s-1");
  // The reply is null whether or not the id matches, so the token is what tells the two cases
  // apart.
  EXPECT_EQ(call("plugins.auth.cancel", R"({"sign_in":"other"})"), "null");
  EXPECT_FALSE(pending.is_cancelled());
  EXPECT_EQ(call("plugins.auth.cancel", R"({"sign_in":"s-1"})"), "null");
  EXPECT_TRUE(pending.is_cancelled());
}

}  // namespace
}  // namespace zelto::plugin_api
