// Installing, removing and refreshing plugins through the App: the state,
// the files, the skill files and what is announced.
#include "runner/src/plugins/installed/plugin_installation.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/tests/support/log_capture.hpp"
#include "runner/src/plugins/installed/plugin_changes.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/tests/support/plugin_app_fixture.hpp"
#include "runner/tests/support/plugin_samples.hpp"

namespace zelto::installed {
namespace {

namespace fs = std::filesystem;
using zelto::testing::http_manifest;
using Names = std::vector<std::string>;

// Drives installing, uninstalling and refreshing through a real App and follows each one into the
// state, the files, the calls to the plugin host and the events. Tests first empty the recorded
// events and calls with forget_announcements(), so that only the step under test is counted. State
// is changed directly only under with_plugin_lock, and p.state() gives what to compare. Failures
// matter as much as successes: a refusal leaves no trace, while a failed save leaves its change in
// memory.
struct PluginInstallationTest : ::testing::Test {
  zelto::testing::PluginAppFixture p;
  app::App& app() { return p.app(); }

  // Two calls with the same id build equal manifests, so tests also use a fresh one as the
  // expected value.
  plugins::Manifest with_skills(std::string id) {
    plugins::Manifest manifest = http_manifest(std::move(id));
    manifest.skills = {{"Open issues", "How to list issues", "# Issues\n"}, {"Review!", "Reviewing", "review"}};
    return manifest;
  }
  // Empties the events and host calls the set-up made.
  void forget_announcements() {
    (void)p.f.take_event_names();
    (void)p.host().take_calls();
  }
};

TEST_F(PluginInstallationTest, InstallRecordsWritesSkillsSavesAndAnnounces) {
  // The clock is set in milliseconds and installed_at is in seconds with a fraction: 1700000123250
  // becomes 1700000123.25, which a double holds exactly.
  p.f.clock().set_since_epoch(std::chrono::milliseconds(1700000123250));
  forget_announcements();
  const auto status = install_plugin_from_manifest(app(), with_skills("notes"), "inline");
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(status->state, "ready");
  EXPECT_EQ(status->detail, "Ready");

  const PluginState state = p.state();
  ASSERT_EQ(state.installed.size(), 1u);
  EXPECT_EQ(state.installed[0].source, "inline");
  EXPECT_EQ(state.installed[0].installed_at, 1700000123.25);
  EXPECT_EQ(p.read_file(p.plugins_folder() / "notes" / "skills" / "open-issues.md"), "# Issues\n");
  EXPECT_EQ(p.read_file(p.plugins_folder() / "notes" / "skills" / "review.md"), "review");
  EXPECT_NE(p.read_file(p.plugins_folder() / "installed.json").find("\"notes\""), std::string::npos);
  // The order is part of the check: what the host holds for this id is invalidated before its
  // catalog is asked for.
  EXPECT_EQ(p.host().take_calls(), (Names{"invalidate notes", "catalog notes"}));
  // One install announces one event, even though it saves the state and writes several files.
  EXPECT_EQ(p.f.take_event_names(), Names{"roster.changed"});

  // The files are what the next start reads.
  p.reopen();
  ASSERT_EQ(p.state().installed.size(), 1u);
  EXPECT_EQ(p.state().installed[0].manifest, with_skills("notes"));
}

TEST_F(PluginInstallationTest, RefusalsChangeNothing) {
  // An mcp.json server holding an id: this build reads no mcp.json, so the
  // entry is put in as the mcp.json merge would.
  with_plugin_lock(app(), [](PluginState& state) {
    plugins::Installed server = zelto::testing::installed_plugin("local", {{"mcp", plugins::StdioServer{.command = "run"}}});
    server.manifest.name = "My Local";
    // This source marks an entry that belongs to mcp.json, and the last row below must not be able
    // to replace it.
    server.source = "mcp.json";
    state.installed.push_back(server);
  });
  plugins::Manifest bad_id = http_manifest("Bad_Id");
  plugins::Manifest no_name = http_manifest("x");
  no_name.name = "   ";
  plugins::Manifest no_server = http_manifest("x");
  no_server.servers.clear();
  plugins::Manifest ftp = http_manifest("x");
  // The address is checked as written, before ${HOST} gets a value, so a variable cannot stand
  // where the scheme belongs.
  std::get<plugins::HttpServer>(ftp.servers["main"]).url = "${HOST}/mcp";
  // Carries skills, so that a skill folder appearing on disk would show that files were written
  // before the id was refused.
  plugins::Manifest taken = with_skills("local");

  struct Case {
    const char* name;
    plugins::Manifest manifest;
    std::string source;
    std::string error;
  };
  const Case cases[] = {
      {"bad id", bad_id, "inline", R"(A plugin id is lowercase letters, digits, and dashes; "Bad_Id" is not.)"},
      {"blank name", no_name, "inline", "The plugin has no name."},
      {"no server", no_server, "inline", "Plugin x declares no MCP server."},
      {"url before substitution", ftp, "inline", "Server main has no http(s) URL."},
      {"reserved source", http_manifest("x"), "mcp.json", "Plugins cannot be installed with the source mcp.json."},
      {"id of an mcp.json server", taken, "marketplace",
       "The MCP server My Local in mcp.json has the id local. Rename it there first."},
  };
  // Whatever the set-up announced is dropped here, so the empty lists checked at the end speak for
  // the refused installs alone.
  forget_announcements();
  for (const Case& c : cases) {
    const auto outcome = install_plugin_from_manifest(app(), c.manifest, c.source);
    ASSERT_FALSE(outcome.ok()) << c.name;
    EXPECT_EQ(outcome.error().message(), c.error) << c.name;
  }
  // The one entry left is the mcp.json server put in above.
  EXPECT_EQ(p.state().installed.size(), 1u);
  EXPECT_FALSE(fs::exists(p.plugins_folder() / "local")) << "no skill file before the id check";
  // The direct edit above did not save, so the file could exist only if one of the refused
  // installs had written it.
  EXPECT_FALSE(fs::exists(p.plugins_folder() / "installed.json"));
  EXPECT_TRUE(p.f.take_event_names().empty());
  EXPECT_TRUE(p.host().take_calls().empty());
}

TEST_F(PluginInstallationTest, ReinstallKeepsInstallTimeAndValuesAndClearsOverrideAndHeldUpdate) {
  plugins::Manifest first = http_manifest("c7");
  // REGION is required, so the "ready" after the reinstall also depends on its value eu having
  // been kept.
  first.variables = {{"REGION", "", false, true}};
  p.f.clock().set_since_epoch(std::chrono::milliseconds(1000500));
  ASSERT_TRUE(install_plugin_from_manifest(app(), first, "inline").ok());
  // Plants a value, an override and a held update between the two installs. The reinstall must
  // keep the first and clear the other two.
  with_plugin_lock(app(), [&](PluginState& state) {
    find_installed_plugin(state.installed, "c7")->variables["REGION"] = "eu";
    state.status_overrides["c7"] = {"error", "It broke"};
    state.held_updates["c7"] = first;
  });
  plugins::Manifest second = first;
  second.version = "2";
  // The second install happens at 2000 seconds, but installed_at must stay at 1000.5, the time of
  // the first.
  p.f.clock().set_since_epoch(std::chrono::seconds(2000));
  const auto status = install_plugin_from_manifest(app(), second, "marketplace");
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->state, "ready") << "the override is gone";
  const PluginState state = p.state();
  ASSERT_EQ(state.installed.size(), 1u);
  EXPECT_EQ(state.installed[0].installed_at, 1000.5);
  EXPECT_EQ(state.installed[0].source, "marketplace");
  EXPECT_EQ(state.installed[0].manifest.version, "2");
  EXPECT_EQ(state.installed[0].variables.at("REGION"), "eu");
  EXPECT_TRUE(state.held_updates.empty());
}

TEST_F(PluginInstallationTest, FailedSaveIsReturnedAndTheManifestStaysInMemory) {
  ASSERT_TRUE(install_plugin_from_manifest(app(), http_manifest("a"), "inline").ok());
  // A folder in the file's place makes the save fail.
  fs::remove(p.plugins_folder() / "installed.json");
  // The inner folder x keeps installed.json from being empty, so a file cannot simply be moved
  // over it.
  fs::create_directories(p.plugins_folder() / "installed.json" / "x");
  forget_announcements();
  const auto outcome = install_plugin_from_manifest(app(), http_manifest("b"), "inline");
  ASSERT_FALSE(outcome.ok());
  // The plugin b is in memory although the save failed. The caller gets the error, and the state
  // is not rolled back.
  EXPECT_EQ(p.state().installed.size(), 2u);
  // The change is not announced when it could not be saved.
  EXPECT_TRUE(p.f.take_event_names().empty());
}

TEST_F(PluginInstallationTest, UninstallRemovesEverythingOfThePluginAndOnlyIt) {
  ASSERT_TRUE(install_plugin_from_manifest(app(), with_skills("a"), "inline").ok());
  // The id ab begins with a, so removal by a loose prefix match would take this plugin's secrets,
  // files or rules as well.
  ASSERT_TRUE(install_plugin_from_manifest(app(), with_skills("ab"), "inline").ok());
  with_plugin_lock(app(), [](PluginState& state) {
    set_secret(state, "a", "API_KEY", json::Value("sk-1"));
    set_secret(state, "ab", "API_KEY", json::Value("sk-2"));
    state.status_overrides["a"] = {"connecting", "Connecting…"};
    state.device_code_prompts["a"] = {"main", "ABCD-1234", "https://a.example/device"};
  });
  roster::AutoReview review;
  // The last field names a tool as plugin/tool. Rule 1 goes because a/list_issues begins with
  // "a/". Rule 2 belongs to ab, rule 3 names no tool, and rule 4 is a bare "a" without a slash, so
  // these three stay.
  review.rules = {{"1", "read issues", "allow", "a/list_issues"}, {"2", "other", "allow", "ab/x"},
                  {"3", "free", "ask", std::nullopt}, {"4", "bare id", "allow", "a"}};
  ASSERT_TRUE(roster::set_auto_review(app(), review).ok());
  forget_announcements();

  ASSERT_TRUE(uninstall_plugin(app(), "a").ok());
  const PluginState state = p.state();
  ASSERT_EQ(state.installed.size(), 1u);
  // The right entry went: ab is still there, and the checks below look for its secrets and skill
  // files too.
  EXPECT_EQ(state.installed[0].manifest.id, "ab");
  EXPECT_FALSE(state.secrets.contains("a"));
  EXPECT_TRUE(state.secrets.contains("ab"));
  EXPECT_FALSE(state.status_overrides.contains("a"));
  EXPECT_TRUE(state.device_code_prompts.contains("a")) << "the sign-in under way ends on its own";
  EXPECT_FALSE(fs::exists(p.plugins_folder() / "a"));
  EXPECT_TRUE(fs::exists(p.plugins_folder() / "ab" / "skills" / "review.md"));
  Names kept;
  for (const auto& rule : roster::auto_review_settings(app()).rules) kept.push_back(rule.id);
  EXPECT_EQ(kept, (Names{"2", "3", "4"}));
  EXPECT_EQ(p.host().take_calls(), Names{"invalidate a"});
  // Only the last event is fixed, which leaves room for others before it; dropping the auto-review
  // rule changes settings as well.
  const Names events = p.f.take_event_names();
  EXPECT_EQ(events.back(), "roster.changed");

  // A second uninstall finds no entry. It reports that and neither changes the state nor announces
  // anything.
  const Status again = uninstall_plugin(app(), "a");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "Unknown plugin");
  EXPECT_EQ(p.state().installed.size(), 1u);
  EXPECT_TRUE(p.f.take_event_names().empty());
}

TEST_F(PluginInstallationTest, UninstallDropsConnectionsEvenWhenItsSaveFails) {
  ASSERT_TRUE(install_plugin_from_manifest(app(), with_skills("a"), "inline").ok());
  fs::remove(p.plugins_folder() / "installed.json");
  // Blocks the save in the same way as the failed install above, with a folder that is not empty
  // in the file's place.
  fs::create_directories(p.plugins_folder() / "installed.json" / "x");
  forget_announcements();
  EXPECT_FALSE(uninstall_plugin(app(), "a").ok());
  // The host must let go of the plugin even so. Otherwise its connections would outlive an entry
  // that memory no longer has.
  EXPECT_EQ(p.host().take_calls(), Names{"invalidate a"});
  EXPECT_TRUE(p.state().installed.empty());
}

// Starts with m from the marketplace at index 0 and own, installed inline, at index 1; the tests
// rely on these positions.
struct RefreshTest : PluginInstallationTest {
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works on a half-made
    // state.
    ASSERT_TRUE(install_plugin_from_manifest(app(), with_skills("m"), "marketplace").ok());
    ASSERT_TRUE(install_plugin_from_manifest(app(), with_skills("own"), "inline").ok());
    forget_announcements();
  }
  std::string installed_bytes() { return p.read_file(p.plugins_folder() / "installed.json"); }
};

TEST_F(RefreshTest, AnIdenticalIndexSavesAndAnnouncesNothing) {
  // With the file gone, any save would bring it back, which is easier to see than a rewrite with
  // the same bytes.
  fs::remove(p.plugins_folder() / "installed.json");
  const std::vector<plugins::Manifest> index = {with_skills("m"), with_skills("own")};
  EXPECT_TRUE(refresh_installed_manifests(app(), index).empty());
  EXPECT_FALSE(fs::exists(p.plugins_folder() / "installed.json")) << "nothing written";
  EXPECT_TRUE(p.f.take_event_names().empty());
  EXPECT_TRUE(p.host().take_calls().empty());
}

TEST_F(RefreshTest, SameServersApplyChangedServersAreHeldOtherSourcesStay) {
  zelto::testing::LogCapture log;
  plugins::Manifest newer_m = with_skills("m");
  newer_m.description = "Better";
  plugins::Manifest newer_own = with_skills("own");
  newer_own.description = "Not from the marketplace";
  // The order is the reverse of the installed one, and own is offered a change too. Entries must
  // be matched by id, and own passed over for its source.
  const std::vector<plugins::Manifest> index = {newer_own, newer_m};
  // The result lists the ids whose manifests were applied; held ones are not in it, as the loop
  // below shows.
  EXPECT_EQ(refresh_installed_manifests(app(), index), Names{"m"});
  EXPECT_EQ(p.state().installed[0].manifest, newer_m);
  EXPECT_EQ(p.state().installed[1].manifest, with_skills("own"));
  EXPECT_NE(installed_bytes().find("Better"), std::string::npos);
  // A refresh only invalidates m. Unlike an install, it does not ask the host for the catalog.
  EXPECT_EQ(p.host().take_calls(), Names{"invalidate m"});
  EXPECT_EQ(p.f.take_event_names(), Names{"roster.changed"});

  // A new skill is held like a moved server: both change what the plugin does.
  plugins::Manifest with_new_skill = newer_m;
  with_new_skill.skills.push_back({"Fresh", "New", "fresh"});
  plugins::Manifest moved = newer_m;
  std::get<plugins::HttpServer>(moved.servers["main"]).url = "https://elsewhere.example/mcp";
  // Both offers start from newer_m, the manifest now installed, and each changes one thing. The
  // second takes the place of the first in held_updates.
  for (const plugins::Manifest& offered : {with_new_skill, moved}) {
    EXPECT_TRUE(refresh_installed_manifests(app(), std::vector<plugins::Manifest>{offered}).empty());
    EXPECT_EQ(p.state().installed[0].manifest, newer_m) << "nothing of it applied";
    EXPECT_EQ(p.state().held_updates.at("m"), offered);
    // The skill file must wait along with the manifest, or the new text would be on disk before
    // the user agreed.
    EXPECT_FALSE(fs::exists(p.plugins_folder() / "m" / "skills" / "fresh.md"));
    // Holding an update back announces nothing, unlike applying one.
    EXPECT_TRUE(p.f.take_event_names().empty());
  }

  bool info = false;
  bool held = false;
  for (const std::string& line : log.lines()) {
    // The message and plugin=m must stand on the same line, so a refresh logged for another plugin
    // does not count.
    info |= line.find("refreshed the plugin's manifest from the marketplace") != std::string::npos &&
            line.find("plugin=m") != std::string::npos;
    held |= line.find("holding back a marketplace update that changes how a plugin runs") != std::string::npos;
  }
  EXPECT_TRUE(info);
  EXPECT_TRUE(held);
}

TEST_F(RefreshTest, AOneShotBesideARunningServeLeavesThePluginsAlone) {
  // Reopens the folder as serve first, so that the one-shot App opened next finds it in use.
  p.f.close();
  p.f.open(app::AppRole::serve);
  auto beside = p.f.open_beside(app::AppRole::one_shot);
  ASSERT_TRUE(beside.ok());
  // The premise of the test: without a running serve, the unchanged file below would prove nothing
  // about this case.
  ASSERT_TRUE((*beside)->serve_running);
  const std::string before = installed_bytes();
  plugins::Manifest newer = with_skills("m");
  // A new description alone is applied at once in the test above, so here only the running serve
  // can be what prevents it.
  newer.description = "Better";
  const std::vector<plugins::Manifest> index = {newer};
  EXPECT_TRUE(refresh_installed_manifests(**beside, index).empty());
  // The bytes are compared, so even a save with equal content in another layout would be noticed.
  EXPECT_EQ(installed_bytes(), before);
}

}  // namespace
}  // namespace zelto::installed
