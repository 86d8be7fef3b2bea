// The plugin state's files: what loads, what is written and how.
#include "runner/src/plugins/installed/plugin_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/manual_clock.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/tests/support/file_checks.hpp"
#include "runner/tests/support/plugin_samples.hpp"

namespace zelto::installed {
namespace {

namespace fs = std::filesystem;

// The members are built in the order they are declared. home and protector take their paths from
// folder, so folder has to stay first. home itself is not created here, so a test starts without
// state files. The protector's path lies beside home and not in it, so a test can remove home and
// go on with the same protector.
struct PluginStoreTest : ::testing::Test {
  zelto::testing::TempFolder folder;
  fs::path home = folder.path() / "home";
  secrets::DataProtector protector{folder.path() / "key"};
  zelto::testing::ManualClock clock;

  fs::path installed_json() const { return home / "plugins" / "installed.json"; }
  fs::path secrets_json() const { return home / "plugins" / "secrets.json"; }

  void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::trunc) << text;
  }

  // Holds one case of each kind the save must tell apart: a plugin that is written, one with
  // source "mcp.json" that is left out, a text secret, an object secret, and a status override
  // that stays in memory. Tests read installed[0] as context7, so it must be pushed first.
  PluginState sample() const {
    PluginState state;
    plugins::Installed context7 = zelto::testing::installed_plugin("context7", {{"mcp", zelto::testing::http_server("https://c7.example/mcp")}});
    context7.manifest.variables = {{"REGION", "", false, true}, {"API_KEY", "", true, true}};
    context7.variables = {{"REGION", "eu"}};
    state.installed.push_back(context7);
    plugins::Installed from_mcp_json = zelto::testing::installed_plugin("local", {{"local", plugins::StdioServer{.command = "run"}}});
    from_mcp_json.source = "mcp.json";
    state.installed.push_back(from_mcp_json);
    state.secrets["context7"]["API_KEY"] = json::Value("sk-plain-secret");
    state.secrets["context7"]["oauth:mcp"] = json::Value(json::Object{{"access_token", "at-plain-token"}});
    state.status_overrides["context7"] = {"connecting", "Connecting…"};
    return state;
  }
};

TEST_F(PluginStoreTest, SavedStateLoadsBackWithoutMemoryOnlyPartsAndMcpJsonEntries) {
  const PluginState state = sample();
  ASSERT_TRUE(save_plugin_state(state, home, protector).ok());

  const PluginState loaded = load_installed_plugins(home, protector, true, clock);
  ASSERT_EQ(loaded.installed.size(), 1u);
  EXPECT_EQ(loaded.installed[0], state.installed[0]);
  EXPECT_EQ(loaded.secrets, state.secrets);
  EXPECT_TRUE(loaded.status_overrides.empty());

  // The mask keeps just the permission bits: the folder is open to its owner alone, and so are
  // both files below.
  EXPECT_EQ(zelto::testing::file_mode(home / "plugins") & 0777, 0700u);
  for (const fs::path& file : {installed_json(), secrets_json()}) {
    EXPECT_EQ(zelto::testing::file_mode(file) & 0777, 0600u) << file;
    const std::string bytes = zelto::testing::read_file(file);
    // Searching the raw bytes of both files shows that neither secret is stored as plain text. The
    // quotes around local make the last search match that id as a whole JSON string.
    EXPECT_EQ(bytes.find("sk-plain-secret"), std::string::npos) << file;
    EXPECT_EQ(bytes.find("at-plain-token"), std::string::npos) << file;
    EXPECT_EQ(bytes.find("\"local\""), std::string::npos) << file;
  }
  // The line break and two spaces pin the indented layout of the file.
  EXPECT_NE(zelto::testing::read_file(installed_json()).find("\n  \"plugins\": ["), std::string::npos);
}

TEST_F(PluginStoreTest, MissingFilesLoadAsEmptyQuietly) {
  zelto::testing::LogCapture log;
  const PluginState loaded = load_installed_plugins(home, protector, true, clock);
  EXPECT_TRUE(loaded.installed.empty());
  EXPECT_TRUE(loaded.secrets.empty());
  // A missing file is no damage, so nothing is logged, while each damaged file in the next test
  // costs one line.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(PluginStoreTest, DamagedFilesLoadAsEmptyAndAreSetAsideBeforeAnySave) {
  // Each text fails at another depth: no JSON, cut-off JSON, an array for the object, a number for
  // the list, and an entry without its manifest. As secrets they are damaged too, because the
  // value under a plugin id has to be an object.
  for (std::string_view text : {"", "{", "[]", R"({"plugins": 3})", R"({"plugins": [{"source": "x"}]})"}) {
    // The clock stands still, so each round gives the set-aside copies the same names. Starting
    // from an empty home keeps the copies of one round out of the next.
    fs::remove_all(home);
    write(installed_json(), text);
    write(secrets_json(), text);
    zelto::testing::LogCapture log;
    const PluginState loaded = load_installed_plugins(home, protector, true, clock);
    EXPECT_TRUE(loaded.installed.empty()) << text;
    EXPECT_TRUE(loaded.secrets.empty()) << text;
    EXPECT_FALSE(fs::exists(installed_json())) << text;
    EXPECT_FALSE(fs::exists(secrets_json())) << text;
    EXPECT_EQ(zelto::testing::read_file(home / "plugins" / "installed.json.bad-1700000000"), text);
    EXPECT_EQ(zelto::testing::read_file(home / "plugins" / "secrets.json.bad-1700000000"), text);
    EXPECT_EQ(log.lines().size(), 2u) << text;

    // The next save writes valid files beside the set-aside copies.
    ASSERT_TRUE(save_plugin_state(sample(), home, protector).ok());
    // The sample holds two plugins and the "mcp.json" one is not written, so one comes back.
    EXPECT_EQ(load_installed_plugins(home, protector, true, clock).installed.size(), 1u);
  }
}

TEST_F(PluginStoreTest, ADamagedFileIsLeftInPlaceWhenThisProcessMayNotWrite) {
  write(installed_json(), "{");
  write(secrets_json(), "[]");
  zelto::testing::LogCapture log;
  // The false says this process may not write. The result is still empty and both files are still
  // logged; just the renaming is left out.
  EXPECT_TRUE(load_installed_plugins(home, protector, false, clock).installed.empty());
  EXPECT_EQ(zelto::testing::read_file(installed_json()), "{");
  EXPECT_EQ(zelto::testing::read_file(secrets_json()), "[]");
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(PluginStoreTest, EntriesWhoseIdCouldLeaveThePluginsFolderAreSkipped) {
  plugins::InstalledFile file;
  // A step upwards, a slash, a capital letter and an empty id are refused one by one. The file
  // itself is well-formed, so it is not treated as damaged and "good" still loads.
  for (std::string id : {"../escape", "a/b", "Upper", "", "good"}) {
    file.plugins.push_back(zelto::testing::installed_plugin(id, {}));
  }
  write(installed_json(), plugins::serialize_installed_file(file));

  zelto::testing::LogCapture log;
  const PluginState loaded = load_installed_plugins(home, protector, true, clock);
  ASSERT_EQ(loaded.installed.size(), 1u);
  EXPECT_EQ(loaded.installed[0].manifest.id, "good");
  const auto lines = log.lines();
  // One line for each of the four refused ids, in file order, so the first names "../escape".
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("skipping an installed plugin with an invalid id"), std::string::npos);
  EXPECT_NE(lines[0].find("../escape"), std::string::npos);
}

TEST_F(PluginStoreTest, AFolderThatCannotBeMadeWritesNeitherFile) {
  write(home / "plugins", "a file where the folder belongs");
  EXPECT_FALSE(save_plugin_state(sample(), home, protector).ok());
  EXPECT_EQ(zelto::testing::read_file(home / "plugins"), "a file where the folder belongs");
}

TEST_F(PluginStoreTest, AFailedInstalledWriteSkipsTheSecrets) {
  // installed.json is written first, and a file cannot replace a folder. The save stops there,
  // before secrets.json is made.
  fs::create_directories(installed_json());  // a folder in the file's place
  EXPECT_FALSE(save_plugin_state(sample(), home, protector).ok());
  EXPECT_FALSE(fs::exists(secrets_json()));
}

TEST_F(PluginStoreTest, RemovingAKeyOfAPluginWithoutSecretsLeavesAnEmptyObject) {
  PluginState state;
  // Removing from an unknown plugin still creates its entry in the map. The empty object is
  // written and read back, so the loaded secrets equal those in memory.
  set_secret(state, "github", "TOKEN", std::nullopt);
  ASSERT_TRUE(save_plugin_state(state, home, protector).ok());
  EXPECT_EQ(zelto::testing::read_file(secrets_json()), "{\n  \"github\": {}\n}");
  EXPECT_EQ(load_installed_plugins(home, protector, true, clock).secrets, state.secrets);
}

TEST_F(PluginStoreTest, VariablesArePlainValuesOverlaidByTextSecrets) {
  PluginState state = sample();
  state.installed[0].variables["SHARED"] = "plain";
  set_secret(state, "context7", "SHARED", json::Value("secret"));
  set_secret(state, "context7", "COUNT", json::Value(7));
  // REGION has just a plain value and API_KEY just a secret. SHARED has both, and the secret wins.
  // COUNT is a number and "oauth:mcp" an object, so neither becomes a variable.
  const std::map<std::string, std::string> expected{{"API_KEY", "sk-plain-secret"}, {"REGION", "eu"}, {"SHARED", "secret"}};
  EXPECT_EQ(variables_for_plugin(state, "context7"), expected);
  EXPECT_EQ(variable_names_with_values(state, "context7"), (std::vector<std::string>{"API_KEY", "REGION", "SHARED"}));

  set_secret(state, "github", "TOKEN", json::Value("t"));  // secrets without an installed entry
  EXPECT_EQ(variables_for_plugin(state, "github"), (std::map<std::string, std::string>{{"TOKEN", "t"}}));
  EXPECT_TRUE(variables_for_plugin(state, "nobody").empty());
}

TEST_F(PluginStoreTest, ServerOriginOnlyForHttpServersOfInstalledPlugins) {
  const PluginState state = sample();
  EXPECT_EQ(server_origin(state.installed, "context7", "mcp"), "https://c7.example");
  EXPECT_EQ(server_origin(state.installed, "context7", "other"), std::nullopt);
  EXPECT_EQ(server_origin(state.installed, "local", "local"), std::nullopt);  // stdio
  EXPECT_EQ(server_origin(state.installed, "nobody", "mcp"), std::nullopt);
}

TEST_F(PluginStoreTest, FindIsExact) {
  const PluginState state = sample();
  // A miss is a null pointer, so callers have to check before they use the result. Ids are
  // compared with their case.
  EXPECT_NE(find_installed_plugin(state.installed, "context7"), nullptr);
  EXPECT_EQ(find_installed_plugin(state.installed, "Context7"), nullptr);
}

}  // namespace
}  // namespace zelto::installed
