/*
 * Calls the marketplace and model methods through the same dispatch that API requests use, and
 * checks their JSON answers. The fixture registers both groups of methods on one registry and runs
 * each call to its end on its own runtime, against an app the test can fill first. The last test
 * skips the dispatch and asks the built-in index directly for a bot template.
 */
#include "runner/src/api/plugin_api/marketplace_methods.hpp"
#include "runner/src/api/provider_api/model_methods.hpp"

#include <gtest/gtest.h>

#include "base/src/base/async/runtime.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/plugins/marketplace/marketplace_bot_templates.hpp"
#include "runner/src/plugins/marketplace/marketplace_state.hpp"
#include "runner/src/state/records/roster/job.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::marketplace {
namespace {

// A plugin as a device reports it. With no source it counts as installed from the marketplace; the
// listing test gives one a source to see it left out.
roster::PluginStatus installed(std::string id, std::optional<std::string> source = std::nullopt) {
  roster::PluginStatus status;
  status.id = std::move(id);
  status.source = std::move(source);
  return status;
}

struct MethodsFixture {
  MethodsFixture() {
    methods.add(plugin_api::marketplace_methods());
    methods.add(provider_api::model_methods());
  }
  // Returns the method's result or error as it is, so tests can check either. The params must be
  // valid JSON, since the parse result is used unchecked.
  Result<json::Value> call(std::string method, std::string params = "{}") {
    local_api::MethodCall request{fixture.shared_app(), *json::parse(params), std::move(method)};
    return runtime.block_on(local_api::dispatch_api_request(methods, std::move(request)));
  }

  Runtime runtime;
  testing::AppFixture fixture;
  local_api::MethodRegistry methods;
};

TEST(MarketplaceMethod, ListsMatchesWithTheDevicesThatInstalledThem) {
  MethodsFixture f;
  roster::Device first = testing::AppFixture::sample_device("dev-b", "B");
  // github stands here twice, yet dev-b may appear only once in its installed_on.
  first.plugins = {installed("github"), installed("linear"), installed("github")};
  roster::Device second = testing::AppFixture::sample_device("dev-a", "A");
  // This github comes from mcp.json, so dev-a is not listed for it. Its linear has no source and
  // counts, which gives linear both devices, in the order they were added and not sorted by id.
  second.plugins = {installed("github", "mcp.json"), installed("linear")};
  f.fixture.add_device(first);
  f.fixture.add_device(second);

  auto listed = f.call("marketplace", R"({"query":"issues"})");
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  std::vector<std::string> ids;
  // Each plugin that matched is checked, and those on neither device must have an empty list
  // rather than none.
  for (const json::Value& plugin : listed->find("plugins")->as_array()) {
    ids.push_back(plugin.find("id")->as_string());
    const std::string installed_on = json::write_compact(*plugin.find("installed_on"));
    const std::string expected = ids.back() == "github"   ? R"(["dev-b"])"
                                 : ids.back() == "linear" ? R"(["dev-b","dev-a"])"
                                                          : "[]";
    EXPECT_EQ(installed_on, expected) << ids.back();
  }
  EXPECT_EQ((std::vector<std::string>(ids.begin(), ids.begin() + 2)), (std::vector<std::string>{"github", "linear"}));
  // The manifest's own members stand beside installed_on.
  EXPECT_EQ(*listed->find("plugins")->as_array()[0].find("name"), json::Value("GitHub"));
  std::vector<std::string> bots;
  for (const json::Value& bot : listed->find("bots")->as_array()) bots.push_back(bot.find("id")->as_string());
  EXPECT_EQ(bots, (std::vector<std::string>{"morning-briefing", "issue-triager"}));

  // A null query filters nothing, so all 45 plugins of the index come back.
  auto everything = f.call("marketplace", R"({"query":null})");
  ASSERT_TRUE(everything.ok());
  EXPECT_EQ(everything->find("plugins")->as_array().size(), 45u);
  const json::Value& briefing = everything->find("bots")->as_array()[0];
  EXPECT_TRUE(briefing.find("routines")->as_array()[0].find("schedule_text")->is_string());
  // A template without routines has a null here, not an empty list.
  EXPECT_TRUE(everything->find("bots")->as_array()[1].find("routines")->is_null());
}

TEST(MarketplaceMethod, ReloadsAnswerTheOffTextWhileUpdatesAreOff) {
  MethodsFixture f;
  auto marketplace = f.call("marketplace.reload");
  ASSERT_FALSE(marketplace.ok());
  EXPECT_EQ(marketplace.error().message(), "Marketplace updates are off");
  // The text set here is what the catalog's refresh fails with, and the method must pass it on
  // unchanged.
  f.fixture.catalog().refresh_error = "Model catalog updates are off";
  auto models = f.call("models.reload");
  ASSERT_FALSE(models.ok());
  EXPECT_EQ(models.error().message(), "Model catalog updates are off");
  f.fixture.catalog().refresh_error.reset();
  auto reloaded = f.call("models.reload");
  ASSERT_TRUE(reloaded.ok());
  // With the error gone the reload succeeds but brings nothing new: changed is false, and updated
  // is that of the catalog already in use.
  EXPECT_EQ(json::write_compact(*reloaded),
            R"({"changed":false,"updated":")" + f.fixture.catalog().current()->updated + R"("})");
}

TEST(MarketplaceBotTemplates, ATemplateComesWithTheIndexPluginsItNames) {
  const MarketplaceIndex& index = *builtin_marketplace_index();
  // Ids are matched by exact case, so the capitals make this an unknown template.
  EXPECT_FALSE(template_choice(index, "Error-Watch").has_value());
  const auto choice = template_choice(index, "error-watch");
  ASSERT_TRUE(choice.has_value());
  EXPECT_EQ(choice->bot_template.name, "Error Watch");
  EXPECT_EQ(choice->bot_template.accent, "red");
  ASSERT_EQ(choice->bot_template.routines.size(), 1u);
  EXPECT_EQ(choice->bot_template.routines[0].schedule, "0 9,13,17 * * 1-5");
  // The choice carries the plugins of the whole index, not just those the template names; the next
  // step narrows them down.
  EXPECT_EQ(choice->index_plugins.size(), 45u);
  const auto setup =
      roster::collect_setup_plugins<roster::SetupPlugin>(choice->bot_template.plugins, choice->index_plugins);
  // Of the 45, just the two the template names are left, sentry first and then GitHub.
  ASSERT_EQ(setup.size(), 2u);
  EXPECT_EQ(setup[0].id, "sentry");
  EXPECT_EQ(setup[1].name, "GitHub");
}

}  // namespace
}  // namespace zelto::marketplace
