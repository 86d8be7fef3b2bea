/*
 * Lists real temporary folders with the tool and compares the exact text and the compact JSON
 * details it gives back. A test creates its entries, hands JSON arguments to run_search_tool, and
 * reads the text, the details and the failed flag from the result. The sorting tests also read the
 * folder directly, because names that compare equal keep the file system's order, which can't be
 * known in advance. The unreadable folder is tried in a child process, so that giving up root's
 * rights doesn't affect the tests that follow.
 */
#include "agent/src/tools/ls.hpp"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/tests/support/child_test_run.hpp"
#include "base/src/text/lower_case.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "agent/tests/tools/search_tool_run.hpp"

namespace zelto::tools {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// The names in the order the file system lists them.
std::vector<std::string> reading_order(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(folder.c_str());
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    // The tool lists neither "." nor "..", so dropping them lets the result be compared with its
    // output name by name.
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

// Anything below 1 counts as 1, and a fraction is cut off: 2.9 lists 2 entries and suggests 2 * 2
// = 4 as the next limit. The notice appears only when entries were left out, so a limit of 3 on
// three entries gives none.
TEST(LsTool, ReadsTheLimitFromAnyNumber) {
  TempFolder tree;
  tree.write("a", "");
  tree.write("b", "");
  tree.write("c", "");
  struct Case {
    const char* limit;
    std::string text;
    std::string details;
  };
  // 1e300 and 2^64 - 1 must not wrap around to a small or negative limit, which would cut the
  // list. A string or null isn't a number and leaves the default in force, which three entries
  // don't reach.
  const Case cases[] = {
      {"0", "a\n\n[1 entries limit reached. Use limit=2 for more]", R"({"summary":"Listed 1 entry"})"},
      {"-1", "a\n\n[1 entries limit reached. Use limit=2 for more]", R"({"summary":"Listed 1 entry"})"},
      {"-0.5", "a\n\n[1 entries limit reached. Use limit=2 for more]", R"({"summary":"Listed 1 entry"})"},
      {"2.9", "a\nb\n\n[2 entries limit reached. Use limit=4 for more]", R"({"summary":"Listed 2 entries"})"},
      {"3", "a\nb\nc", R"({"summary":"Listed 3 entries"})"},
      {"1e300", "a\nb\nc", R"({"summary":"Listed 3 entries"})"},
      {"18446744073709551615", "a\nb\nc", R"({"summary":"Listed 3 entries"})"},
      {"\"10\"", "a\nb\nc", R"({"summary":"Listed 3 entries"})"},
      {"null", "a\nb\nc", R"({"summary":"Listed 3 entries"})"},
  };
  const LsTool tool(tree.path());
  for (const auto& c : cases) {
    // The limit goes in as raw JSON, so the quoted 10 arrives as a string and null as a real null.
    const auto run = run_search_tool(tool, arguments_for(tree.path(), std::string("\"limit\":") + c.limit));
    EXPECT_FALSE(run.failed) << c.limit;
    EXPECT_EQ(run.text, c.text) << c.limit;
    EXPECT_EQ(run.details, c.details) << c.limit;
  }
}

TEST(LsTool, SortsByLowerCasedNamesAndKeepsTheReadingOrderOfTies) {
  TempFolder tree;
  // Needs a file system that tells case apart; otherwise A.txt and a.txt would be one file. "_x"
  // comes before the letters because "_" (0x5F) is below "a" (0x61); comparing upper-cased names
  // would put it after "Z" (0x5A).
  for (const char* name : {"b.txt", "A.txt", "a.txt", "_x", "Z", ".env", "Éa", "éb", "ea"}) tree.write(name, "");
  fs::create_directory(tree.path() / "src");
  const auto run = run_search_tool(LsTool(tree.path()), arguments_for(tree.path()));
  // A.txt and a.txt lower-case alike, so the file system's order decides.
  std::string first = "A.txt";
  std::string second = "a.txt";
  for (const auto& name : reading_order(tree.path())) {
    if (name == "a.txt") std::swap(first, second);
    // Stops at whichever of the two is read first. Without the break, a later a.txt would swap the
    // names even though A.txt came first.
    if (name == "a.txt" || name == "A.txt") break;
  }
  // "É" lower-cases to "é", whose bytes sort after every ASCII letter.
  EXPECT_EQ(run.text, ".env\n_x\n" + first + "\n" + second + "\nb.txt\nea\nsrc/\nZ\nÉa\néb");
  EXPECT_EQ(run.details, R"({"summary":"Listed 10 entries"})");
}

// Checks the order on up to 300 random names against a stable sort of the reading order. The fixed
// seed makes a failure repeatable with the same standard library.
TEST(LsTool, SortsAsNameLessIgnoringCaseDoes) {
  TempFolder tree;
  // Plain case pairs such as a and A produce ties; ß, İ, the final sigma ς and the title-case ǅ
  // have irregular case mappings.
  const char* pieces[] = {"a", "A", "é", "É", "ß", "SS", "İ", "i", "_", "Z", ".", "1", "Σ", "ς", "ǅ"};
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i) {
    std::string name;
    const int length = std::uniform_int_distribution<int>(1, 4)(random);
    for (int k = 0; k < length; ++k) name += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
    // Two "." pieces can form "..", and both names already stand for folders, so neither can be
    // written as a file.
    if (name == "." || name == "..") continue;
    if (!fs::exists(tree.path() / name)) tree.write(name, "");
  }
  // Read only after the last write, since adding an entry may change the order. The sort has to be
  // stable, or ties would lose their reading order.
  auto expected = reading_order(tree.path());
  std::stable_sort(expected.begin(), expected.end(), text::name_less_ignoring_case);
  std::string joined;
  for (const auto& name : expected) joined += (joined.empty() ? "" : "\n") + name;
  // At most 300 names stay under the default limit of 500, so no notice follows the list.
  EXPECT_EQ(run_search_tool(LsTool(tree.path()), arguments_for(tree.path())).text, joined);

  // A limit keeps the same first names in the same order, ties included,
  // whichever of them were read late.
  for (const std::size_t limit : {std::size_t{1}, std::size_t{2}, std::size_t{17}, expected.size() - 1}) {
    // The largest limit tried is one below the number of entries, the last value that still leaves
    // something out and so still brings the notice.
    std::string first;
    for (std::size_t i = 0; i < limit; ++i) first += (i == 0 ? "" : "\n") + expected[i];
    first += "\n\n[" + std::to_string(limit) + " entries limit reached. Use limit=" + std::to_string(2 * limit) +
             " for more]";
    const auto cut = run_search_tool(LsTool(tree.path()), arguments_for(tree.path(), "\"limit\":" + std::to_string(limit)));
    EXPECT_EQ(cut.text, first) << limit;
    // The summary has a singular for one entry, while the notice says "entries" even for 1.
    EXPECT_EQ(cut.details, R"({"summary":"Listed )" + std::to_string(limit) + (limit == 1 ? " entry" : " entries") +
                               "\"}")
        << limit;
  }
}

// The slash follows what a link leads to: to-folder gets one, to-file doesn't, and a broken link
// is still listed, without a slash and without failing the call.
TEST(LsTool, MarksFoldersAndLinksToFolders) {
  TempFolder tree;
  fs::create_directory(tree.path() / "folder");
  tree.write("file", "");
  fs::create_directory_symlink(tree.path() / "folder", tree.path() / "to-folder");
  fs::create_symlink(tree.path() / "file", tree.path() / "to-file");
  fs::create_symlink(tree.path() / "missing", tree.path() / "broken");
  // A link whose name is not UTF-8 is asked by the name it has, not the one shown.
  fs::create_directory_symlink(tree.path() / "folder", tree.path() / "to-\xff");
  const auto run = run_search_tool(LsTool(tree.path()), arguments_for(tree.path()));
  EXPECT_EQ(run.text, "broken\nfile\nfolder/\nto-file\nto-folder/\nto-\xEF\xBF\xBD/");
}

// Spaces around the path are trimmed, so " sub " finds sub. A path that isn't a string is ignored,
// and the working folder is listed instead.
TEST(LsTool, ResolvesRelativePathsAgainstTheWorkingFolder) {
  TempFolder tree;
  tree.write("sub/inner.txt", "");
  const auto run = run_search_tool(LsTool(tree.path()), R"({"path":" sub "})");
  EXPECT_EQ(run.text, "inner.txt");
  const auto here = run_search_tool(LsTool(tree.path() / "sub"), R"({"path":7})");
  EXPECT_EQ(here.text, "inner.txt");
}

TEST(LsTool, ReportsEmptyMissingAndNonFolders) {
  TempFolder tree;
  fs::create_directory(tree.path() / "empty");
  const auto file = tree.write("file.txt", "x");
  const LsTool tool(tree.path());

  const auto empty = run_search_tool(tool, arguments_for(tree.path() / "empty"));
  EXPECT_EQ(empty.text, "(empty directory)");
  EXPECT_EQ(empty.details, R"({"summary":"Empty directory"})");

  const auto not_folder = run_search_tool(tool, arguments_for(file));
  EXPECT_TRUE(not_folder.failed);
  EXPECT_EQ(not_folder.text, "Not a directory: " + file.string());

  const auto missing = run_search_tool(tool, arguments_for(tree.path() / "missing"));
  EXPECT_TRUE(missing.failed);
  EXPECT_EQ(missing.text, "Path not found: " + (tree.path() / "missing").string());
}

// In a child without root's right to read every folder.
ZELTO_CHILD_BODY(LsOfAnUnreadableFolder) {
  // Comes before the folders are made, so that they belong to the unprivileged user and
  // perms::none really shuts it out; root could read the folder regardless.
  testing::drop_root_privileges();
  TempFolder tree;
  fs::create_directory(tree.path() / "locked");
  fs::permissions(tree.path() / "locked", fs::perms::none);
  const auto run = run_search_tool(LsTool(tree.path()), arguments_for(tree.path() / "locked"));
  EXPECT_TRUE(run.failed);
  EXPECT_EQ(run.text, "Cannot read directory: Permission denied");
}

TEST(LsTool, ReportsAFolderItCannotRead) {
  // The checks run in the child, so only its way of exiting tells this process whether they held.
  // The string must match the name given to ZELTO_CHILD_BODY.
  EXPECT_TRUE(testing::exited_cleanly(testing::run_child_body("LsOfAnUnreadableFolder")));
}

TEST(LsTool, StopsWhenAborted) {
  TempFolder tree;
  tree.write("a", "");
  CancellationToken cancel;
  cancel.cancel();
  const auto run = run_search_tool(LsTool(tree.path()), arguments_for(tree.path()), cancel);
  EXPECT_TRUE(run.failed);
  EXPECT_EQ(run.text, "Operation aborted");
}

TEST(LsTool, CutsAtFiftyKilobytesWithBothNotices) {
  TempFolder tree;
  // 1200 names of 100 bytes: the first 1100 shown would be 111,099 bytes.
  std::vector<std::string> names;
  for (int i = 0; i < 1200; ++i) {
    std::string name = std::to_string(10000 + i);
    // Five digits at the front of every name keep the names distinct and make their sorted order
    // the same as the loop's order.
    name.resize(100, 'x');
    tree.write(name, "");
    names.push_back(name);
  }
  const auto run = run_search_tool(LsTool(tree.path()), arguments_for(tree.path(), "\"limit\":1100"));
  // 507 whole lines fit: 507 * 101 - 1 = 51,206 is too much, 506 lines take 51,105.
  std::string expected;
  for (int i = 0; i < 506; ++i) {
    if (i > 0) expected += '\n';
    expected += names[static_cast<std::size_t>(i)];
  }
  expected += "\n\n[1100 entries limit reached. Use limit=2200 for more. 50.0KB limit reached]";
  EXPECT_EQ(run.text, expected);
  // The summary counts the 1100 entries the limit let through, not the 506 lines left after the
  // byte cut.
  EXPECT_EQ(run.details, R"({"summary":"Listed 1100 entries"})");

  // The default limit of 500 gives 500 * 101 - 1 = 50,499 bytes, below 51,200, so only the entry
  // notice appears.
  const auto only_bytes = run_search_tool(LsTool(tree.path()), arguments_for(tree.path()));
  EXPECT_TRUE(only_bytes.text.ends_with(names[499] + "\n\n[500 entries limit reached. Use limit=1000 for more]"))
      << "500 lines of 101 bytes fit";
}

// The byte 0xFF never occurs in UTF-8 and is shown as one U+FFFD, the bytes EF BF BD. This needs a
// file system that accepts names as raw bytes.
TEST(LsTool, ListsNamesThatAreNotUtf8WithReplacements) {
  TempFolder tree;
  tree.write(std::string("bad\xff") + "name", "");
  const auto run = run_search_tool(LsTool(tree.path()), arguments_for(tree.path()));
  EXPECT_EQ(run.text, "bad\xEF\xBF\xBDname");
}

TEST(LsTool, DescribesItself) {
  const LsTool tool("/");
  EXPECT_EQ(tool.name(), "ls");
  EXPECT_EQ(tool.label(), "ls");
  // Compared as one string, so a reworded description or a different key order fails here too.
  EXPECT_EQ(json::write_compact(tool.parameters()),
            R"json({"properties":{"limit":{"description":"Maximum number of entries to return (default: 500)",)json"
            R"json("type":"number"},"path":{"description":"Directory to list (default: current directory)",)json"
            R"json("type":"string"}},"type":"object"})json");
}

}  // namespace
}  // namespace zelto::tools
