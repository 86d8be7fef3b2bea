/*
 * Checks the JSON catalog that tells a model which plugins and skills are installed, and the
 * entries it is made from. The first tests pass entries in directly and compare sizes, counts and
 * exact text, including what is dropped when the catalog reaches its size budget. The later ones
 * set plugin statuses and installed manifests in an app and check the entries collected from them.
 */
#include "runner/src/bots/turn/plugin_catalog.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::turn {
namespace {

// Defaults to a ready plugin with no detail and no skills, so a test spells out only what matters
// to it.
PluginCatalogEntry plugin(std::string id, std::string name, std::string state = "ready", std::string detail = "",
                          std::vector<CatalogSkill> skills = {}) {
  return PluginCatalogEntry{std::move(id), std::move(name), std::move(state), std::move(detail), std::move(skills)};
}

std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Expected texts and sizes come from python3's json.dumps(x, ensure_ascii=False,
// separators=(',',':'), sort_keys=True) over the same entries.
TEST(PluginCatalog, BudgetAndDetails) {
  struct Case {
    std::string name;
    std::vector<PluginCatalogEntry> plugins;
    std::size_t bytes;
    std::size_t shown_plugins, shown_skills;
    std::uint64_t omitted_plugins, omitted_skills;
  };
  std::vector<CatalogSkill> many_skills;
  std::vector<PluginCatalogEntry> wide;
  // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  for (int i = 0; i < 20; ++i) {
    // Long descriptions make the skills and not the plugins use up the budget.
    many_skills.push_back({"s" + std::to_string(i), std::string(200, 'd'), "/p/s" + std::to_string(i) + ".md"});
  }
  // The letter takes two bytes in UTF-8, so each name is 1400 bytes. Two such plugins come to 2940
  // bytes of JSON, and a count in characters would give a different result.
  for (int i = 0; i < 4; ++i) wide.push_back(plugin("p" + std::to_string(i), repeat("\u00e9", 700)));
#pragma GCC diagnostic pop
  // Entries are taken in order until one does not fit. In the second case 14 of plugin a's 20
  // skills go in; the other six, plugin b and b's one skill are left out, which makes one omitted
  // plugin and seven omitted skills.
  const Case cases[] = {
      {"a plugin crosses the budget", wide, 2940, 2, 0, 2, 0},
      {"a skill crosses the budget",
       {plugin("a", "A", "ready", "", many_skills), plugin("b", "B", "ready", "", {{"x", "y", "/z"}})},
       3777, 1, 14, 1, 7},
  };
  for (const Case& c : cases) {
    const std::string text = installed_plugin_catalog(c.plugins);
    EXPECT_EQ(text.size(), c.bytes) << c.name;
    // Parsing the text again shows that entries are dropped whole: a catalog cut off in the middle
    // would not be valid JSON.
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed.ok()) << c.name;
    const json::Value& value = parsed.value();
    EXPECT_EQ(value.find("plugins")->as_array().size(), c.shown_plugins) << c.name;
    EXPECT_EQ(value.find("skills")->as_array().size(), c.shown_skills) << c.name;
    EXPECT_EQ(value.find("omitted_plugins")->as_u64(), c.omitted_plugins) << c.name;
    EXPECT_EQ(value.find("omitted_skills")->as_u64(), c.omitted_skills) << c.name;
  }
}

// A ready plugin's detail is dropped, and an empty one adds no key. Runs of spaces and newlines
// become one space, in details and in descriptions. The long detail is then ten sentences of 25
// characters with their spaces; six of them and "Sign in to", 160 characters, stay before the
// ellipsis.
TEST(PluginCatalog, EverythingFitsWithDetailsOnlyForNonReadyStates) {
  const std::vector<PluginCatalogEntry> plugins = {
      plugin("gh", "GitH\u00fcb", "ready", "has a detail",
             {{"triage", "Sort  the\nissues", "/d/plugins/gh/skills/triage.md"}}),
      plugin("ln", "Linear", "needs_auth", repeat("Sign in   to Linear first. ", 10)),
      plugin("no", "Notion", "error", ""),
  };
  // Keys are sorted and there is no spacing, so the text is the same on each run. Skills form one
  // flat list and point back to their plugin by its id.
  EXPECT_EQ(installed_plugin_catalog(plugins),
            "{\"omitted_plugins\":0,\"omitted_skills\":0,\"plugins\":[{\"id\":\"gh\",\"name\":\"GitH\u00fcb\",\"state\":"
            "\"ready\"},{\"detail\":\"Sign in to Linear first. Sign in to Linear first. Sign in to Linear first. Sign in "
            "to Linear first. Sign in to Linear first. Sign in to Linear first. Sign in to\u2026\",\"id\":\"ln\",\"name\":"
            "\"Linear\",\"state\":\"needs_auth\"},{\"id\":\"no\",\"name\":\"Notion\",\"state\":\"error\"}],\"skills\":[{"
            "\"description\":\"Sort the issues\",\"name\":\"triage\",\"path\":\"/d/plugins/gh/skills/triage.md\","
            "\"plugin\":\"gh\"}]}");
  // The omitted counts and the skills list are written even when they are zero or empty, so a
  // reader can rely on the keys.
  EXPECT_EQ(installed_plugin_catalog(std::vector<PluginCatalogEntry>{plugin("x", "X")}),
            "{\"omitted_plugins\":0,\"omitted_skills\":0,\"plugins\":[{\"id\":\"x\",\"name\":\"X\",\"state\":\"ready\"}],"
            "\"skills\":[]}");
}

}  // namespace
}  // namespace zelto::turn

namespace zelto::turn {
namespace {

// The first status sets no state and still comes out as "ready". Its detail is kept in the entry;
// dropping it for ready plugins happens only when the catalog text is written.
TEST(PluginCatalog, EntriesFromTheInstalledPlugins) {
  testing::AppFixture f;
  // With no plugins installed the result is an empty list, not an error.
  EXPECT_TRUE(plugin_catalog_entries(f.app()).empty());
  roster::PluginStatus ready, waiting;
  ready.id = "gh";
  ready.name = "GitHub";
  ready.detail = "fine";
  waiting.id = "ln";
  waiting.name = "Linear";
  waiting.state = "needs_auth";
  waiting.detail = "Sign in";
  f.plugins().set_statuses({ready, waiting});
  EXPECT_EQ(plugin_catalog_entries(f.app()),
            (std::vector<PluginCatalogEntry>{{"gh", "GitHub", "ready", "fine", {}},
                                             {"ln", "Linear", "needs_auth", "Sign in", {}}}));
}

// The plugins scripts and prompts are told of: installed order, each
// plugin's state and detail, and its skills with their files in this data
// folder.
TEST(PluginCatalog, EntriesCarryTheInstalledSkillsWithTheirFiles) {
  testing::AppFixture f;
  roster::PluginStatus first, second;
  // The ids run against alphabetical order, so a result sorted by id would fail the comparison.
  first.id = "zz-last-name";
  first.name = "Zed";
  first.state = "needs_setup";
  first.detail = "Needs TOKEN";
  second.id = "aa";
  second.name = "Aa";
  f.plugins().set_statuses({first, second});
  plugins::Installed zed;
  zed.manifest.id = "zz-last-name";
  // The file name comes from the skill's name in lower case with a hyphen for the space: "Open PR"
  // gives open-pr.md. A skill without a name gets skill.md.
  zed.manifest.skills = {{"Open PR", "Opens a pull request", "# Open"}, {"", "Unnamed", ""}};
  plugins::Installed aa;
  aa.manifest.id = "aa";
  // Statuses and manifests are set separately and share only the id, which is how the skills find
  // their plugin's entry. The installed list is changed inside the callback, while the plugin lock
  // is held.
  installed::with_plugin_lock(f.app(), [&](installed::PluginState& state) { state.installed = {zed, aa}; });
  // Built from the fixture's home, since the entries carry full paths that depend on the data
  // folder.
  const std::string skills = (f.home() / "plugins" / "zz-last-name" / "skills").string();
  EXPECT_EQ(plugin_catalog_entries(f.app()),
            (std::vector<PluginCatalogEntry>{
                {"zz-last-name",
                 "Zed",
                 "needs_setup",
                 "Needs TOKEN",
                 {{"Open PR", "Opens a pull request", skills + "/open-pr.md"}, {"", "Unnamed", skills + "/skill.md"}}},
                {"aa", "Aa", "ready", "", {}}}));
}

}  // namespace
}  // namespace zelto::turn
