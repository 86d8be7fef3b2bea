/*
 * Checks which entries a directory walk yields and in what order, under hidden-file options,
 * ignore files, Git settings and a grep glob. The tests build a real tree in a temporary folder,
 * walk it with next() until it returns nothing, and compare the relative paths. Where a case needs
 * a repository, the git program creates it. The last test builds random trees and takes the answer
 * of git check-ignore as the expected result.
 */
#include "agent/src/files/directory_walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/tests/support/shell_command.hpp"
#include "base/tests/support/temp_folder.hpp"

namespace zelto::tools {
namespace {

namespace fs = std::filesystem;
using testing::run_shell_command;
using testing::shell_quote;
using testing::TempFolder;

// A user with no Git settings and no global ignore file.
GitUserFolders no_user_settings(const TempFolder& home) {
  // Without xdg_config_home the walk looks for a global ignore file in .config/git below this
  // home. A test can therefore still supply one by writing it there, as the random test does.
  return GitUserFolders{.home = home.str(), .xdg_config_home = std::nullopt};
}

// Every entry below the root, folders with a trailing "/", in walk order.
std::vector<std::string> walk_in_order(DirectoryWalk walk) {
  std::vector<std::string> seen;
  while (auto entry = walk.next()) {
    // The root comes first with depth 0 and an empty relative path, so it would only add a bare
    // "/" to each list.
    if (entry->depth == 0) continue;
    seen.push_back(std::string(entry->relative) + (entry->kind == EntryKind::folder ? "/" : ""));
  }
  return seen;
}

// For tests that care about which entries appear and not about their order. The sort compares
// bytes, so expected lists must put "src/Node_Modules/" before "src/a.md". The walk is used up by
// this call, which is why it is taken by value and moved on.
std::vector<std::string> walk_sorted(DirectoryWalk walk) {
  auto seen = walk_in_order(std::move(walk));
  std::sort(seen.begin(), seen.end());
  return seen;
}

void git_init(const fs::path& folder) {
  auto done = run_shell_command("git init -q " + shell_quote(folder.string()));
  // A failed ASSERT leaves only this helper. The calling test is marked as failed but goes on to
  // its next line.
  ASSERT_TRUE(done.ok()) << done.error().message();
}

TEST(DirectoryWalk, YieldsTheRootFirstThenEachFolderBeforeItsContents) {
  TempFolder home;
  TempFolder tree;
  tree.write("a/b/c.txt", "");
  tree.write("a/d.txt", "");
  tree.write(".hidden/e", "");
  tree.write(".git/config", "");
  tree.write("x/.git", "gitdir: nowhere\n");  // a file named .git is passed over too
  tree.write(".github/ci.yml", "");
  tree.write(".GIT/kept", "");
  tree.write(".gitx/kept", "");
  fs::create_directory(tree.path() / "target");
  tree.write("target/inside", "");
  // The link points to a folder with a file in it, yet the expected set has "link" and no
  // "link/inside": links are yielded as links and not entered. The broken link is yielded too, so
  // an entry's kind must not depend on its target.
  fs::create_directory_symlink(tree.path() / "target", tree.path() / "link");
  fs::create_symlink(tree.path() / "missing", tree.path() / "broken");

  DirectoryWalk walk(tree.path(), {}, std::nullopt, no_user_settings(home));
  auto root = walk.next();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->depth, 0u);
  EXPECT_EQ(root->path, tree.str());
  EXPECT_EQ(root->relative, "");
  EXPECT_EQ(root->kind, EntryKind::folder);

  std::map<std::string, EntryKind> kinds;
  std::vector<std::string> order;
  while (auto entry = walk.next()) {
    EXPECT_EQ(entry->path, tree.str() + "/" + std::string(entry->relative));
    EXPECT_EQ(entry->name, fs::path(std::string(entry->relative)).filename().string());
    // The depth is the number of slashes plus one, so "a/b/c.txt" has depth 3.
    EXPECT_EQ(entry->depth, static_cast<std::size_t>(std::count(entry->relative.begin(), entry->relative.end(), '/') + 1));
    kinds[std::string(entry->relative)] = entry->kind;
    order.emplace_back(entry->relative);
  }
  const std::set<std::string> expected = {"a", "a/b", "a/b/c.txt", "a/d.txt", ".hidden", ".hidden/e", ".github",
                                          ".github/ci.yml", ".GIT", ".GIT/kept", ".gitx", ".gitx/kept", "x",
                                          "target", "target/inside", "link", "broken"};
  EXPECT_EQ(std::set<std::string>(order.begin(), order.end()), expected);
  EXPECT_EQ(kinds["link"], EntryKind::link);
  EXPECT_EQ(kinds["broken"], EntryKind::link);
  EXPECT_EQ(kinds["a/d.txt"], EntryKind::file);
  EXPECT_EQ(kinds["a/b"], EntryKind::folder);
  // Depth first: every entry comes after its folder, and a folder's contents
  // come before its next sibling's.
  auto at = [&order](const std::string& name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
  for (const auto& name : order) {
    const auto slash = name.rfind('/');
    if (slash != std::string::npos) {
      EXPECT_LT(at(name.substr(0, slash)), at(name)) << name;
    }
  }
  // Finds the last position taken by anything inside "a". All other entries must lie before "a" or
  // after this position, otherwise the walk left the folder and came back. Testing for a leading
  // "a" is enough because no other top-level name here starts with that letter.
  const auto a_end = std::max({at("a/b"), at("a/b/c.txt"), at("a/d.txt")});
  for (const auto& name : order) {
    if (name.starts_with("a")) continue;
    EXPECT_TRUE(at(name) < at("a") || at(name) > a_end) << name << " interrupts the walk of a";
  }
}

TEST(DirectoryWalk, ARootThatIsAFileIsYieldedAlone) {
  TempFolder home;
  TempFolder tree;
  const auto file = tree.write("only.txt", "x");
  DirectoryWalk walk(file, {}, std::nullopt, no_user_settings(home));
  auto root = walk.next();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->kind, EntryKind::file);
  EXPECT_FALSE(walk.next());
  // A root that does not exist yields nothing, not even an entry for itself, while a root that is
  // a file yields exactly one entry.
  DirectoryWalk missing(tree.path() / "missing", {}, std::nullopt, no_user_settings(home));
  EXPECT_FALSE(missing.next());
}

TEST(DirectoryWalk, AnIgnoreFileThatIsAFifoDoesNotStopTheWalk) {
  TempFolder home;
  TempFolder tree;
  git_init(tree.path());
  // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
  // does so here. A walk that opened ignore files without regard to their type would hang. Both
  // FIFOs are still listed as entries.
  ASSERT_EQ(::mkfifo((tree.path() / ".gitignore").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((tree.path() / ".ignore").c_str(), 0600), 0);
  tree.write("a.txt", "");
  EXPECT_EQ(walk_sorted(DirectoryWalk(tree.path(), {}, std::nullopt, no_user_settings(home))),
            (std::vector<std::string>{".gitignore", ".ignore", "a.txt"}));
}

TEST(DirectoryWalk, SkipsHiddenEntriesAndNodeModulesWhenAsked) {
  TempFolder home;
  TempFolder tree;
  tree.write(".env", "");
  tree.write(".config/x", "");
  tree.write("node_modules/pkg/index.js", "");
  tree.write("src/node_modules/y", "");
  tree.write("src/Node_Modules/z", "");
  tree.write("src/a.md", "");
  struct Case {
    WalkOptions options;
    std::vector<std::string> expected;
  };
  // Skipping a folder also removes everything below it, so .config/x goes together with .config.
  // The name node_modules is compared exactly and at every depth: src/node_modules disappears
  // while src/Node_Modules stays.
  const Case cases[] = {
      {{}, {".config/", ".config/x", ".env", "node_modules/", "node_modules/pkg/", "node_modules/pkg/index.js", "src/",
            "src/Node_Modules/", "src/Node_Modules/z", "src/a.md", "src/node_modules/", "src/node_modules/y"}},
      {{.skip_hidden = true}, {"node_modules/", "node_modules/pkg/", "node_modules/pkg/index.js", "src/",
                               "src/Node_Modules/", "src/Node_Modules/z", "src/a.md", "src/node_modules/",
                               "src/node_modules/y"}},
      {{.skip_hidden = true, .skip_node_modules = true}, {"src/", "src/Node_Modules/", "src/Node_Modules/z", "src/a.md"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(walk_sorted(DirectoryWalk(tree.path(), c.options, std::nullopt, no_user_settings(home))), c.expected);
  }
  // These filters return true for an entry to keep and false for one to pass over. They compare
  // the whole name, so ".gitignore" and "node_modules2" are kept.
  EXPECT_FALSE(skip_git_entries(".git"));
  EXPECT_TRUE(skip_git_entries(".gitignore"));
  EXPECT_FALSE(skip_node_modules_entries("node_modules"));
  EXPECT_TRUE(skip_node_modules_entries("node_modules2"));
}

// One tree per case: files to write (a name ending in "/" is a folder),
// which folders are Git repositories, and what the walk of `root` yields.
struct IgnoreCase {
  const char* name;
  std::map<std::string, std::string> files;
  // Paths below the temporary folder, where "" makes that folder itself a repository.
  std::vector<std::string> repositories;
  std::string root;  // below the temporary folder; "" for itself
  std::vector<std::string> expected;
  // Written below a temporary home folder (".gitconfig", ".config/git/ignore", "xdg/git/ignore").
  std::map<std::string, std::string> home_files = {};
  // When set, the "xdg" folder below the temporary home serves as xdg_config_home; otherwise it is
  // left unset.
  bool use_xdg = false;
};

void run_ignore_case(const IgnoreCase& c) {
  TempFolder home;
  TempFolder tree;
  // Repositories are created before the files, so that a case's own .git/info/exclude is written
  // into a finished repository. git init also creates the folder it is given, which is why "repo"
  // need not exist yet.
  for (const auto& repository : c.repositories) git_init(tree.path() / repository);
  for (const auto& [name, content] : c.files) {
    if (name.ends_with('/')) {
      fs::create_directories(tree.path() / name);
    } else {
      tree.write(name, content);
    }
  }
  for (const auto& [name, content] : c.home_files) home.write(name, content);
  GitUserFolders user{.home = home.str(), .xdg_config_home = std::nullopt};
  if (c.use_xdg) user.xdg_config_home = (home.path() / "xdg").string();
  const fs::path root = c.root.empty() ? tree.path() : tree.path() / c.root;
  EXPECT_EQ(walk_sorted(DirectoryWalk(root, {}, std::nullopt, user)), c.expected) << c.name;
}

// The cases fix two things: where a source of rules applies and which source wins. A .ignore file
// works anywhere, also from above a repository's root. A .gitignore and the global file count only
// inside a repository, and a nested repository shuts out the .gitignore files of its parent. When
// sources disagree, .ignore beats .gitignore, a deeper .gitignore beats a shallower one, and
// .gitignore beats info/exclude.
TEST(DirectoryWalk, HonoursIgnoreFilesWhereTheyApply) {
  // In the case with root "sub", rules from the folder above keep their own base:
  // "sub/only-here.txt" hides that one file but not sub/c/only-here.txt. In the worktree case,
  // wt/.git leads to main/.git/worktrees/wt, whose commondir "../.." leads back to main/.git, and
  // the info/exclude there hides a.cache. In the cache case the folder is never entered, so the
  // "!*" in its own .gitignore has no effect.
  const std::vector<IgnoreCase> cases = {
      {"a .gitignore outside any repository says nothing",
       {{".gitignore", "*.log\n"}, {"a.log", ""}, {"b.txt", ""}},
       {},
       "",
       {".gitignore", "a.log", "b.txt"}},
      {"a .gitignore inside a repository",
       {{".gitignore", "*.log\nbuild/\n"}, {"a.log", ""}, {"b.txt", ""}, {"build/out.o", ""}, {"src/build", ""}},
       {""},
       "",
       {".gitignore", "b.txt", "src/", "src/build"}},
      {"a .ignore applies outside repositories",
       {{".ignore", "*.log\n"}, {"a.log", ""}, {"b.txt", ""}},
       {},
       "",
       {".ignore", "b.txt"}},
      {"the repository's info/exclude",
       {{".git/info/exclude", "secret.txt\n"}, {"secret.txt", ""}, {"open.txt", ""}},
       {""},
       "",
       {"open.txt"}},
      {"a global ignore file under XDG_CONFIG_HOME",
       {{"a.swp", ""}, {"b.txt", ""}},
       {""},
       "",
       {"b.txt"},
       {{"xdg/git/ignore", "*.swp\n"}},
       true},
      {"a global ignore file under ~/.config",
       {{"a.swp", ""}, {"b.txt", ""}},
       {""},
       "",
       {"b.txt"},
       {{".config/git/ignore", "*.swp\n"}}},
      {"core.excludesFile names the global ignore file",
       {{"a.swp", ""}, {"b.bak", ""}, {"c.txt", ""}},
       {""},
       "",
       {"a.swp", "c.txt"},
       {{".gitconfig", "[user]\n\tname = x\n[core]\n\texcludesFile = \"~/my ignores\" ; comment\n"},
        {"my ignores", "*.bak\n"},
        {".config/git/ignore", "*.swp\n"}}},
      {"the global file applies only inside a repository",
       {{"a.swp", ""}},
       {},
       "",
       {"a.swp"},
       {{".config/git/ignore", "*.swp\n"}}},
      {"ignore files of folders above the root",
       {{".gitignore", "*.log\nsub/only-here.txt\n/sub/deep/\n"},
        {"sub/a.log", ""},
        {"sub/only-here.txt", ""},
        {"sub/deep/x", ""},
        {"sub/b.txt", ""},
        {"sub/c/only-here.txt", ""}},
       {""},
       "sub",
       {"b.txt", "c/", "c/only-here.txt"}},
      {"a .ignore above a repository's root applies, its .gitignore does not",
       {{".ignore", "*.tmp\n"}, {".gitignore", "*.txt\n"}, {"repo/a.tmp", ""}, {"repo/b.txt", ""}, {"repo/c.md", ""}},
       {"repo"},
       "repo",
       {"b.txt", "c.md"}},
      {"negation re-includes a file",
       {{".gitignore", "*.log\n!keep.log\n"}, {"a.log", ""}, {"keep.log", ""}},
       {""},
       "",
       {".gitignore", "keep.log"}},
      {"an excluded folder is not entered, so nothing below it comes back",
       {{".gitignore", "cache/\n!cache/keep\n"}, {"cache/keep", ""}, {"cache/.gitignore", "!*\n"}},
       {""},
       "",
       {".gitignore"}},
      {"folder-only lines leave files of that name",
       {{".gitignore", "out/\n"}, {"out", ""}, {"x/out/y", ""}},
       {""},
       "",
       {".gitignore", "out", "x/"}},
      {"a deeper .gitignore overrides a shallower one",
       {{".gitignore", "*.log\n"}, {"sub/.gitignore", "!keep.log\n"}, {"sub/keep.log", ""}, {"keep.log", ""}},
       {""},
       "",
       {".gitignore", "sub/", "sub/.gitignore", "sub/keep.log"}},
      {".ignore wins over .gitignore",
       {{".gitignore", "*.log\n"}, {".ignore", "!keep.log\nnotes.md\n"}, {"keep.log", ""}, {"a.log", ""},
        {"notes.md", ""}},
       {""},
       "",
       {".gitignore", ".ignore", "keep.log"}},
      {".gitignore wins over info/exclude and the global file",
       {{".gitignore", "!keep.swp\n"}, {".git/info/exclude", "*.swp\n"}, {"keep.swp", ""}, {"a.swp", ""}},
       {""},
       "",
       {".gitignore", "keep.swp"}},
      {"a nested repository keeps its parent's .gitignore out",
       {{".gitignore", "*.txt\n"}, {"inner/.gitignore", "*.md\n"}, {"inner/a.txt", ""}, {"inner/b.md", ""},
        {"c.txt", ""}},
       {"", "inner"},
       "",
       {".gitignore", "inner/", "inner/.gitignore", "inner/a.txt"}},
      {"a worktree's .git file leads to the common exclude file",
       {{"main/.git/info/exclude", "*.cache\n"},
        {"main/.git/worktrees/wt/commondir", "../..\n"},
        {"wt/.git", "gitdir: ../main/.git/worktrees/wt\n"},
        {"wt/.gitignore", "*.o\n"},
        {"wt/a.cache", ""},
        {"wt/b.o", ""},
        {"wt/c.c", ""}},
       {},
       "wt",
       {".gitignore", "c.c"}},
      {"a repository found below the root starts applying there",
       {{".gitignore", "*.txt\n"}, {"a.txt", ""}, {"repo/.gitignore", "*.md\n"}, {"repo/b.md", ""}, {"repo/c.txt", ""}},
       {"repo"},
       "",
       {".gitignore", "a.txt", "repo/", "repo/.gitignore", "repo/c.txt"}},
  };
  // The case name is passed on to the comparison, since all cases share one EXPECT and would
  // otherwise look alike when they fail.
  for (const auto& c : cases) run_ignore_case(c);
}

TEST(BuildGrepWalker, TheGlobOverridesIgnoreRulesForFilesOnly) {
  TempFolder home;
  TempFolder tree;
  git_init(tree.path());
  // One ignored file and one ignored folder, because the glob treats them differently. "*.ts"
  // brings ignored.ts back, but vendor/ is still not entered and vendor/e.ts stays out.
  tree.write(".gitignore", "ignored.ts\nvendor/\n");
  tree.write("a.ts", "");
  tree.write("ignored.ts", "");
  tree.write("b.js", "");
  tree.write("src/c.ts", "");
  tree.write("src/d.min.js", "");
  tree.write("vendor/e.ts", "");
  // A folder whose own name matches "*.ts". Its file must not appear for that glob, which shows
  // that a match on a folder does not select what is inside.
  tree.write("x.ts/f.txt", "");

  auto files = [&](std::optional<std::string_view> glob) {
    auto walk = build_grep_walker(tree.path(), glob, no_user_settings(home));
    EXPECT_TRUE(walk.ok()) << walk.error().message();
    std::vector<std::string> found;
    if (!walk) return found;
    for (const auto& path : walk_sorted(std::move(*walk))) {
      // The walk also yields the folders it passes through on the way to matching files. Only
      // files matter here, so names with a trailing "/" are dropped.
      if (!path.ends_with('/')) found.push_back(path);
    }
    return found;
  };
  struct Case {
    std::optional<std::string_view> glob;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, {".gitignore", "a.ts", "b.js", "src/c.ts", "src/d.min.js", "x.ts/f.txt"}},
      {"*.ts", {"a.ts", "ignored.ts", "src/c.ts"}},
      {"**/*.ts", {"a.ts", "ignored.ts", "src/c.ts"}},
      {"src/*.ts", {"src/c.ts"}},
      {"/src/*.ts", {"src/c.ts"}},
      {"*.{ts,js}", {"a.ts", "b.js", "ignored.ts", "src/c.ts", "src/d.min.js"}},
      {"!*.min.js", {".gitignore", "a.ts", "b.js", "src/c.ts", "x.ts/f.txt"}},
      {"src/", {}},
      {"*.md", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(files(c.glob), c.expected) << c.glob.value_or("(none)");

  auto bad = build_grep_walker(tree.path(), "[", no_user_settings(home));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "Invalid glob: error parsing glob '**/[': unclosed character class; missing ']'");
}

// A randomised repository, compared with what `git check-ignore` decides for
// every path in it: the walk must yield exactly the paths Git does not
// ignore (a path below an ignored folder counts as ignored, as for Git).
class GitOracle {
 public:
  // A seed gives the same tree again with the same standard library, so the seed printed by a
  // failing run is enough to repeat it.
  explicit GitOracle(unsigned seed) : random_(seed) {}

  // Makes two to five attempts at an entry, and a name that already exists is passed over, so a
  // folder may end up with fewer. Four in ten entries become folders until depth 3, where only
  // files are made; this bounds the recursion. About half of the folders also get a .gitignore.
  void build(const fs::path& root, int depth) {
    const int entries = pick(2, 5);
    for (int i = 0; i < entries; ++i) {
      const std::string name = kNames[pick(0, static_cast<int>(std::size(kNames)) - 1)];
      const fs::path path = root / name;
      if (fs::exists(path)) continue;
      if (depth < 3 && pick(0, 9) < 4) {
        fs::create_directory(path);
        build(path, depth + 1);
      } else {
        std::ofstream(path) << "x";
      }
    }
    if (pick(0, 9) < 5) write_lines(root / ".gitignore");
  }

  // Creates missing parent folders, which the global file below the home needs, and replaces a
  // file that is already there, such as an exclude file made by git init. The same line may be
  // picked twice, and the order counts because a later pattern overrides an earlier one.
  void write_lines(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file);
    const int lines = pick(1, 4);
    for (int i = 0; i < lines; ++i) out << kLines[pick(0, static_cast<int>(std::size(kLines)) - 1)] << "\n";
  }

 private:
  // Both ends are included, so callers that pick an array index pass the size minus one.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  static constexpr const char* kNames[] = {"a", "b", "c.txt", "d.log", ".e", "f.o", "g", "build", "x y", "#h", "!i",
                                           "sub", "A"};
  static constexpr const char* kLines[] = {
      "*.log",   "!d.log", "build/", "/a",     "b",      "c.*",     "**/g",       "sub/**",     "a/**/c.txt",
      "[ab]",    "?.o",    "!sub",   "# note", "\\#h",   "\\!i",    "x\\ y",      "x y   ",     "*.txt",
      "!*.txt",  "sub/",   "/b/",    "g/c.txt", "f.o/",  "**/sub/a", "!build/",   "[!a-c]",     "*",
      "!*/",     "a/*",    "**/x y", "A",      "[[:upper:]]", "sub/*/c.txt", "!/sub/b", "\\!*", "*.o",
  };
  // All choices draw from this one generator, so adding, removing or reordering calls changes
  // every tree built after that point.
  std::mt19937 random_;
};

// Collects folders as well as files, because Git decides on both. Paths are relative and use "/",
// the form in which the walk reports them, so the sets can be compared directly.
std::set<std::string> all_paths(const fs::path& root) {
  std::set<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      // Leaving out the .git entry is not enough; without this call the iterator would still go
      // into it.
      it.disable_recursion_pending();
      continue;
    }
    paths.insert(it->path().lexically_relative(root).generic_string());
  }
  return paths;
}

std::set<std::string> git_ignored(const fs::path& repository, const fs::path& home, const std::set<std::string>& paths) {
  std::string input;
  for (const auto& path : paths) {
    input += path;
    // The -z option makes Git read and write names ended by a zero byte. Names with spaces or
    // special characters then need no quoting.
    input += '\0';
  }
  // The environment points Git at the temporary home and switches system settings off, so both
  // sides see the same rules. With -v and -n Git reports every path together with the pattern that
  // decided it, matched or not. git check-ignore exits with 1 when no path is ignored, which is a
  // valid answer here and is therefore accepted.
  auto output = run_shell_command("cd " + shell_quote(repository.string()) + " && HOME=" + shell_quote(home.string()) +
                                      " XDG_CONFIG_HOME= GIT_CONFIG_NOSYSTEM=1 git check-ignore -v -n --no-index "
                                      "--stdin -z",
                                  input, {1});
  EXPECT_TRUE(output.ok()) << output.error().message();
  std::set<std::string> ignored;
  if (!output) return ignored;
  // Records of four fields: source, line, pattern, path. A "!" pattern or
  // no source at all means the path is not ignored.
  std::vector<std::string> fields;
  std::string field;
  // A field is complete only at its zero byte, so empty fields are kept. They are needed, because
  // a path that no pattern matches has an empty source.
  for (char c : *output) {
    if (c != '\0') {
      field += c;
      continue;
    }
    fields.push_back(std::move(field));
    field.clear();
  }
  // For example, the fields ".gitignore", "2", "*.log", "a/d.log" put a/d.log in the set, while
  // the same record with the pattern "!d.log" does not. The bound i + 3 leaves out an incomplete
  // last record.
  for (std::size_t i = 0; i + 3 < fields.size(); i += 4) {
    if (!fields[i].empty() && !fields[i + 2].starts_with('!')) ignored.insert(fields[i + 3]);
  }
  return ignored;
}

TEST(DirectoryWalk, AgreesWithGitCheckIgnoreOnRandomRepositories) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    TempFolder home;
    TempFolder tree;
    git_init(tree.path());
    GitOracle oracle(seed);
    oracle.build(tree.path(), 0);
    oracle.write_lines(tree.path() / ".git" / "info" / "exclude");
    // Only even seeds get a global ignore file, so the walk is compared both with and without one.
    if (seed % 2 == 0) oracle.write_lines(home.path() / ".config" / "git" / "ignore");

    // The paths are listed after all ignore files are written, so each .gitignore is itself among
    // the paths and can be ignored by a pattern such as "*".
    const auto paths = all_paths(tree.path());
    const auto ignored = git_ignored(tree.path(), home.path(), paths);
    std::set<std::string> walked;
    DirectoryWalk walk(tree.path(), {}, std::nullopt, no_user_settings(home));
    while (auto entry = walk.next()) {
      if (entry->depth > 0) walked.insert(std::string(entry->relative));
    }
    std::set<std::string> not_walked;
    // Takes the listed paths that the walk did not yield. Comparing them with Git's set for
    // equality catches errors in both directions: a path wrongly left out and an ignored path
    // wrongly yielded. set_difference needs sorted input, which std::set provides.
    std::set_difference(paths.begin(), paths.end(), walked.begin(), walked.end(),
                        std::inserter(not_walked, not_walked.end()));
    EXPECT_EQ(not_walked, ignored) << "seed " << seed;
  }
}

}  // namespace
}  // namespace zelto::tools
