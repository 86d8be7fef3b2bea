// Plugin ids, slugs and the skill entries built from them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/src/plugins/installed/plugin_names.hpp"
#include "runner/src/plugins/installed/skill_entries.hpp"

namespace zelto::installed {
namespace {

// An id passes when it is one or more lower-case ASCII letters, digits or dashes. No letter is
// required, so "-" and "--" pass. The whole text has to match: a trailing newline, an accented
// letter and the full-width "ａ" are all refused.
TEST(PluginId, Rule) {
  for (std::string_view id : {"a", "7", "-", "github", "my-plugin-2", "--"}) {
    EXPECT_TRUE(is_valid_plugin_id(id)) << id;
  }
  for (std::string_view id : {"", "A", "A_b", "a_b", "a.b", "a b", "é", "a/b", "..", "a\n", "ａ"}) {
    EXPECT_FALSE(is_valid_plugin_id(id)) << id;
  }
}

// The name is lower-cased, each run of characters other than a-z and 0-9 becomes one dash, and
// dashes at either end are dropped. "Émile" loses its first letter and the dash it would leave,
// giving "mile". A name with no usable character gives an empty slug, not an error.
TEST(Slug, Names) {
  struct Case {
    std::string_view name;
    std::string_view slug;
  };
  const Case cases[] = {
      {" Hello, World! ", "hello-world"},
      {"Émile", "mile"},
      {"a--b", "a-b"},
      {"日本", ""},
      {"!!!", ""},
      {"", ""},
      {"Code Review 2", "code-review-2"},
      {"\u3000Tabs\tand\u00a0spaces\u2003", "tabs-and-spaces"},
      {"café au lait", "caf-au-lait"},
      {"ÀB", "b"},            // lower-cased before the walk
      {"İstanbul", "i-stanbul"},  // full lower-casing: i and a combining dot
      {"ends with dashes --", "ends-with-dashes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(slugify_name(c.name), c.slug) << c.name;
  }
}

// Names that share a slug are numbered in manifest order, the first one staying bare. A name whose
// slug is empty falls back to "skill" and is numbered the same way, so "!!!" gets skill and ""
// gets skill-2.
TEST(SkillEntries, PathsInManifestOrder) {
  const std::vector<plugins::SkillSpec> skills = {
      {"Code Review", "Review a change", "# Code Review"},
      {"code-review", "Another with the same slug", "# Other"},
      {"!!!", "No letters", "x"},
      {"Code  Review!", "A third", "y"},
      {"", "Empty", "z"},
  };
  const std::filesystem::path data = "/home/me/.zelto";
  const auto entries = plugin_skill_entries(data, "gh", skills);
  const std::filesystem::path folder = data / "plugins" / "gh" / "skills";
  const std::vector<SkillEntry> expected = {
      {"Code Review", "Review a change", folder / "code-review.md"},
      {"code-review", "Another with the same slug", folder / "code-review-2.md"},
      {"!!!", "No letters", folder / "skill.md"},
      {"Code  Review!", "A third", folder / "code-review-3.md"},
      {"", "Empty", folder / "skill-2.md"},
  };
  EXPECT_EQ(entries, expected);
  // The file names above and these slugs must stay in step, entry by entry.
  EXPECT_EQ(skill_file_slugs(skills),
            (std::vector<std::string>{"code-review", "code-review-2", "skill", "code-review-3", "skill-2"}));
}

TEST(SkillEntries, SlugsThatLookNumberedStayApart) {
  // The number is the first one still free, not a count of repeats: the second "a" finds both a
  // and a-2 taken and gets a-3. A real "skill" also uses up the fallback name, so "?" becomes
  // skill-2.
  const std::vector<plugins::SkillSpec> skills = {{"a", "", ""}, {"a-2", "", ""}, {"a", "", ""}, {"skill", "", ""}, {"?", "", ""}};
  EXPECT_EQ(skill_file_slugs(skills), (std::vector<std::string>{"a", "a-2", "a-3", "skill", "skill-2"}));
}

TEST(SkillEntries, PathDoesNotDependOnDescriptionOrContent) {
  const std::vector<plugins::SkillSpec> one = {{"Triage", "one", "# one"}};
  const std::vector<plugins::SkillSpec> other = {{"Triage", "other", "# other"}};
  EXPECT_EQ(plugin_skill_entries("/d", "p", one)[0].path, plugin_skill_entries("/d", "p", other)[0].path);
}

TEST(SkillEntries, NoneForAnIdThatIsNoPluginId) {
  const std::vector<plugins::SkillSpec> skills = {{"Triage", "", ""}};
  // An id that fails the plugin id rule gives an empty list instead of an error, so "../x" does
  // not become part of a path.
  for (std::string_view id : {"", "..", "../x", "a/b", "A"}) {
    EXPECT_TRUE(plugin_skill_entries("/d", id, skills).empty()) << id;
  }
  EXPECT_TRUE(plugin_skill_entries("/d", "p", {}).empty());
}

}  // namespace
}  // namespace zelto::installed
