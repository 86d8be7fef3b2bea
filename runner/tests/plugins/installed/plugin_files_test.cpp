// A plugin's skill files and folder.
#include "runner/src/plugins/installed/plugin_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/tests/support/temp_folder.hpp"
#include "runner/tests/support/file_checks.hpp"
#include "runner/tests/support/plugin_samples.hpp"

namespace zelto::installed {
namespace {

namespace fs = std::filesystem;

// Checks how a plugin's skills become files under home/plugins/<id>/skills and how that folder is
// removed again. Everything happens in a temporary folder, and the tests compare the files on disk
// before and after. Ids that would lead out of the plugins folder matter most, because both
// functions build paths from them.
struct PluginFilesTest : ::testing::Test {
  zelto::testing::TempFolder folder;
  // Members are initialised in the order declared: home needs folder, and skills needs home. Keep
  // that order.
  fs::path home = folder.path() / "home";
  fs::path skills = home / "plugins" / "p" / "skills";
  plugins::Manifest manifest = zelto::testing::installed_plugin("p", {}).manifest;
};

TEST_F(PluginFilesTest, SkillsAreWrittenUnderTheirSlugs) {
  fs::create_directories(skills);
  std::ofstream(skills / "old-skill.md") << "kept";
  // "Code Review!" and "code review" both give code-review, so the second gets -2. A name with no
  // usable character falls back to skill.
  manifest.skills = {{"Code Review!", "", "# one\n"}, {"code review", "", "two"}, {"日本", "", "three"}};
  ASSERT_TRUE(write_skill_files(home, manifest).ok());
  EXPECT_EQ(zelto::testing::read_file(skills / "code-review.md"), "# one\n");
  EXPECT_EQ(zelto::testing::read_file(skills / "code-review-2.md"), "two");
  EXPECT_EQ(zelto::testing::read_file(skills / "skill.md"), "three");
  EXPECT_EQ(zelto::testing::read_file(skills / "old-skill.md"), "kept");

  // Numbering starts afresh with each write, so the same name overwrites its own file instead of
  // adding code-review-2.md.
  manifest.skills = {{"Code Review!", "", "replaced"}};
  ASSERT_TRUE(write_skill_files(home, manifest).ok());
  EXPECT_EQ(zelto::testing::read_file(skills / "code-review.md"), "replaced");
}

TEST_F(PluginFilesTest, AFailureIsReturned) {
  fs::create_directories(skills.parent_path());
  // A plain file at this path keeps the folder from being created, which forces the write to fail.
  std::ofstream(skills) << "a file where the folder belongs";
  manifest.skills = {{"a", "", "x"}};
  EXPECT_FALSE(write_skill_files(home, manifest).ok());
}

TEST_F(PluginFilesTest, AnIdThatIsNoPluginIdNeverBecomesAPath) {
  fs::create_directories(home / "plugins");
  std::ofstream(home / "keep.txt") << "outside";
  // Taken as a path, home/plugins/.. is home itself, and the skill would land in home/skills.
  manifest.id = "..";
  manifest.skills = {{"a", "", "x"}};
  const Status written = write_skill_files(home, manifest);
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().message().find("A plugin id is lowercase letters"), std::string::npos);
  EXPECT_FALSE(fs::exists(home / "skills"));

  remove_plugin_folder(home, "..");
  // An empty id would name the plugins folder itself and take every plugin with it. The function
  // returns nothing, so the test looks at what is left.
  remove_plugin_folder(home, "");
  EXPECT_TRUE(fs::exists(home / "keep.txt"));
  EXPECT_TRUE(fs::exists(home / "plugins"));
}

TEST_F(PluginFilesTest, RemovingTakesTheWholeFolder) {
  manifest.skills = {{"a", "", "x"}};
  ASSERT_TRUE(write_skill_files(home, manifest).ok());
  remove_plugin_folder(home, "p");
  EXPECT_FALSE(fs::exists(home / "plugins" / "p"));
  remove_plugin_folder(home, "p");  // already gone: nothing happens
}

}  // namespace
}  // namespace zelto::installed
