// The resolver walks paths as the kernel does: its answers must match
// realpath(3) wherever realpath answers, and lead on through what is
// missing where it does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/tests/support/temp_folder.hpp"
#include "runner/src/bots/local_review/resolved_path.hpp"

namespace zelto::local_review {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// real/      a folder with a file
// up       → ..              (relative, to the temporary folder itself)
// to_real  → <root>/real     (absolute)
// chain    → to_real         (a link to a link)
// dangling → real/later/x    (its target is missing)
// loop_a   → loop_b → loop_a
// file     → real/notes      (a link to a file)
class PathResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.write("real/notes", "n\n");
    fs::create_directories(folder_.path() / "real" / "sub");
    fs::create_directory_symlink("..", folder_.path() / "up");
    fs::create_directory_symlink(folder_.path() / "real", folder_.path() / "to_real");
    fs::create_directory_symlink("to_real", folder_.path() / "chain");
    fs::create_symlink("real/later/x", folder_.path() / "dangling");
    fs::create_symlink("loop_b", folder_.path() / "loop_a");
    fs::create_symlink("loop_a", folder_.path() / "loop_b");
    fs::create_symlink("real/notes", folder_.path() / "file");
    root_ = fs::canonical(folder_.path()).string();
  }

  TempFolder folder_;
  std::string root_;
};

TEST_F(PathResolverTest, WalksLinksAsTheKernelDoes) {
  const std::string parent = fs::path(root_).parent_path().string();
  struct Row {
    std::string path;  // below the temporary folder
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"real/notes", root_ + "/real/notes"},
      {"./real//sub/", root_ + "/real/sub"},
      {"to_real/sub", root_ + "/real/sub"},
      {"chain/notes", root_ + "/real/notes"},
      // ".." after a link is the link target's parent, not the link's.
      {"to_real/sub/../..", root_},
      {"up", parent},
      {"up/" + fs::path(root_).filename().string() + "/chain", root_ + "/real"},
      // Missing from some part on: the rest is read lexically.
      {"real/missing/../notes", root_ + "/real/notes"},
      {"real/missing/a/b", root_ + "/real/missing/a/b"},
      {"real/notes/x", root_ + "/real/notes/x"},
      // A dangling link leads to its target all the same.
      {"dangling", root_ + "/real/later/x"},
      {"dangling/../y", root_ + "/real/later/y"},
      {"file", root_ + "/real/notes"},
      // A loop stops following and keeps the link's own name.
      {"loop_a/x", root_ + "/loop_a/x"},
  };
  PathResolver resolver;
  // What one listing taught must answer as the calls would.
  PathResolver listed;
  listed.learn_folder(folder_.str());
  listed.learn_folder(folder_.str() + "/real");
  for (const Row& row : rows) {
    const std::string path = folder_.str() + "/" + row.path;
    EXPECT_EQ(resolver.resolve_existing_prefix(path).text(), row.expected) << row.path;
    EXPECT_EQ(listed.resolve_existing_prefix(path).text(), row.expected) << row.path;
    // A fresh resolver answers the same: nothing depends on what was seen.
    EXPECT_EQ(PathResolver().resolve_existing_prefix(path).text(), row.expected) << row.path;
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    if (!error) {
      EXPECT_EQ(real.string(), row.expected) << row.path;
    }
  }
  // A folder listed with too many entries is asked name by name.
  PathResolver bounded;
  bounded.learn_folder(folder_.str(), 2);
  EXPECT_EQ(bounded.resolve_existing_prefix(folder_.str() + "/chain/notes").text(), root_ + "/real/notes");
  PathResolver root;
  root.learn_folder("/");
  EXPECT_EQ(root.resolve_existing_prefix("/etc/hostname").text(), fs::canonical("/etc/hostname").string());
  EXPECT_EQ(root.resolve_existing_prefix("/no-such-entry/x").text(), "/no-such-entry/x");
  EXPECT_EQ(resolver.resolve_existing_prefix("/").text(), "/");
  EXPECT_EQ(resolver.resolve_existing_prefix("/..").text(), "/");
}

TEST_F(PathResolverTest, GlobsMatchTheFolderEntries) {
  PathResolver resolver;
  const auto forms = resolver.resolved_forms(folder_.str(), "*/notes");
  ASSERT_TRUE(forms);
  std::vector<std::string> texts;
  for (const LexicalPath& form : *forms) texts.push_back(form.text());
  // As written, then through each entry: the links lead to real/notes too.
  EXPECT_NE(std::find(texts.begin(), texts.end(), root_ + "/*/notes"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), root_ + "/real/notes"), texts.end());
  EXPECT_FALSE(resolver.resolved_forms(folder_.str(), "*/*", 3));
}

}  // namespace
}  // namespace zelto::local_review
