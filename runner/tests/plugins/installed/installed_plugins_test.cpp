// The installed plugins as the rest of the Runner sees them: this Device's
// record, the turn's plugin catalog, and what opening the data folder does
// with damaged plugin files.
#include "runner/src/plugins/installed/installed_plugins.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/src/json/parse.hpp"
#include "runner/src/bots/turn/plugin_catalog.hpp"
#include "runner/src/plugins/installed/plugin_installation.hpp"
#include "runner/src/plugins/installed/plugin_settings.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/tests/support/plugin_app_fixture.hpp"
#include "runner/tests/support/plugin_samples.hpp"

namespace zelto::installed {
namespace {

namespace fs = std::filesystem;
using zelto::testing::http_manifest;

// Checks that plugins installed through the App show up in other parts of it. The fixture owns a
// PluginAppFixture, and app() asks it for the App on each call, so a test can reopen the data
// folder midway and carry on. One test installs two plugins and compares the Device record and the
// turn catalog with what installation left on disk. The other damages a stored file, reopens and
// saves again.
struct InstalledPluginsTest : ::testing::Test {
  zelto::testing::PluginAppFixture p;
  app::App& app() { return p.app(); }
};

TEST_F(InstalledPluginsTest, TheDeviceRecordAndTheTurnCatalogShowTheInstalledPlugins) {
  plugins::Manifest notes = http_manifest("notes");
  // KEY is secret and required, and no value is ever given for it, which is what puts notes in
  // needs_setup below.
  notes.variables = {{"KEY", "", true, true}};
  // Both names give the slug open-issues, so the second file must take the suffix:
  // open-issues-2.md.
  notes.skills = {{"Open issues", "Lists issues", "x"}, {"Open issues", "Again", "y"}};
  ASSERT_TRUE(install_plugin_from_manifest(app(), notes, "inline").ok());
  ASSERT_TRUE(install_plugin_from_manifest(app(), http_manifest("deepwiki"), "marketplace").ok());

  const auto device = identity::this_device(app());
  ASSERT_TRUE(device);
  // The fatal check stops the test here, before the indexing below could run past the end.
  ASSERT_EQ(device->plugins.size(), 2u);
  EXPECT_EQ(device->plugins[0].id, "notes");
  EXPECT_EQ(device->plugins[0].state, "needs_setup");
  EXPECT_EQ(device->plugins[1].id, "deepwiki");
  // The record carries no source for deepwiki, although it was installed as marketplace.
  EXPECT_FALSE(device->plugins[1].source);

  const std::vector<turn::PluginCatalogEntry> entries = turn::plugin_catalog_entries(app());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].state, "needs_setup");
  EXPECT_EQ(entries[0].detail, "Needs KEY");
  const fs::path skills = p.plugins_folder() / "notes" / "skills";
  EXPECT_EQ(entries[0].skills, (std::vector<turn::CatalogSkill>{
                                   {"Open issues", "Lists issues", (skills / "open-issues.md").string()},
                                   {"Open issues", "Again", (skills / "open-issues-2.md").string()}}));
  EXPECT_EQ(p.read_file(skills / "open-issues-2.md"), "y") << "each skill's path is the file installation wrote";
  EXPECT_TRUE(entries[1].skills.empty());
}

TEST_F(InstalledPluginsTest, DamagedFilesOpenAsEmptyAndAreSetAsideBeforeTheNextSave) {
  ASSERT_TRUE(install_plugin_from_manifest(app(), http_manifest("a"), "inline").ok());
  ASSERT_TRUE(set_plugin_variables(app(), "a", {{"TOKEN", "sk-1"}}).ok());
  struct Case {
    const char* file;
    const char* damage;
  };
  // Two kinds of damage: text that is not JSON, and valid JSON of the wrong shape, a list. Both
  // must be handled alike.
  const Case cases[] = {{"installed.json", "{\"plugins\": [ broken"}, {"secrets.json", "[1, 2]"}};
  for (const Case& c : cases) {
    std::ofstream(p.plugins_folder() / c.file, std::ios::trunc) << c.damage;
    // The file was changed behind the App's back, so only reopening makes it read the damage.
    p.reopen();
    ASSERT_TRUE(install_plugin_from_manifest(app(), http_manifest("b"), "inline").ok()) << c.file;
    auto read_back = json::parse(p.read_file(p.plugins_folder() / c.file));
    EXPECT_TRUE(read_back.ok()) << c.file << " is valid again";
    bool set_aside = false;
    for (const auto& item : fs::directory_iterator(p.plugins_folder())) {
      const std::string name = item.path().filename().string();
      // Only the start of the name is matched because the part after .bad- varies. The copy must
      // hold the damaged bytes unchanged.
      if (name.starts_with(std::string(c.file) + ".bad-")) {
        set_aside = p.read_file(item.path()) == c.damage;
        fs::remove(item.path());
      }
    }
    EXPECT_TRUE(set_aside) << c.file;
  }
}

}  // namespace
}  // namespace zelto::installed
