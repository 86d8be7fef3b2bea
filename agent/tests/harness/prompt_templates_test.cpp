/*
 * Tests two steps that meet in the last test: prompt templates are loaded from files and folders,
 * and a command line is split into arguments that replace the dollar forms in a template's
 * content. The loading tests write their input into a fresh TempFolder and read back a
 * LoadedTemplates, where templates and diagnostics stand side by side, so a failed read shows up
 * as data in the result. Most cases sit in tables, and the row's name or text is printed when a
 * check fails.
 */
#include "agent/src/harness/prompt_templates.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "agent/src/harness/command_args.hpp"
#include "base/tests/support/child_test_run.hpp"
#include "base/tests/support/temp_folder.hpp"

namespace zelto::agent {
namespace {

using testing::TempFolder;

// While it lives, this thread (root included) is held to the folders'
// permission bits: the capabilities that pass them by are lowered from its
// effective set and raised again at the end. Capabilities belong to the
// thread, so nothing else of the process is affected.
class HeldToPermissionBits {
 public:
  HeldToPermissionBits() {
    // Version 3 splits each capability set over two 32-bit structs, which is why saved_ and
    // lowered have two elements. The pid of 0 below means the calling thread.
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    // Both capabilities have numbers below 32, so their bits are in the first struct. The
    // permitted set is left alone, because that is what lets the destructor raise the effective
    // bits again.
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    changed_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~HeldToPermissionBits() {
    // changed_ stays false when either call in the constructor failed, and then there is nothing
    // to restore.
    if (changed_) ::syscall(SYS_capset, &header_, saved_);
  }
  HeldToPermissionBits(const HeldToPermissionBits&) = delete;
  HeldToPermissionBits& operator=(const HeldToPermissionBits&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool changed_ = false;
};

std::vector<std::string> names_of(const LoadedTemplates& loaded) {
  std::vector<std::string> names;
  for (const PromptTemplate& t : loaded.templates) names.push_back(t.name);
  return names;
}

// The files are written with b before a, so the expected order cannot come from the order of
// creation. The listing stays on one level and matches ".md" by exact case.
TEST(PromptTemplates, AFolderGivesItsMdFilesInPathOrder) {
  TempFolder folder;
  folder.write("b.md", "B");
  folder.write("a.md", "A");
  folder.write("notes.txt", "not a template");
  folder.write("C.MD", "upper-case extension");
  folder.write("sub/d.md", "one level only");
  const std::vector<std::filesystem::path> paths{folder.path()};
  const LoadedTemplates loaded = load_templates(paths);
  EXPECT_EQ(names_of(loaded), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(loaded.diagnostics.empty());
}

// Results follow the order of the given paths, so two/x.md comes before one/x.md. A missing path
// and a file without the .md extension are passed over without a diagnostic, and two templates of
// the same name are both kept.
TEST(PromptTemplates, FilesFoldersAndMissingPathsInTheGivenOrder) {
  TempFolder folder;
  const auto one = folder.write("one/x.md", "first");
  const auto two = folder.write("two/x.md", "second");
  folder.write("other.txt", "");
  const std::vector<std::filesystem::path> paths{two, folder.path() / "missing", folder.path() / "other.txt",
                                                 folder.path() / "one"};
  const LoadedTemplates loaded = load_templates(paths);
  ASSERT_EQ(loaded.templates.size(), 2u);
  EXPECT_EQ(loaded.templates[0].content, "second");
  EXPECT_EQ(loaded.templates[1].content, "first");
  EXPECT_EQ(loaded.templates[0].name, loaded.templates[1].name);
  EXPECT_TRUE(loaded.diagnostics.empty());
}

TEST(PromptTemplates, DescriptionNameAndArgumentHint) {
  const std::string sixty(60, 'x');
  struct Case {
    const char* name;
    std::string text;
    std::string description;
    std::optional<std::string> hint;
    std::string content;
  };
  // The limit of 60 counts characters and applies to a description taken from the body, not to the
  // field. In the "characters, not bytes" row, 59 x and two é make 61 characters in 63 bytes, so
  // the cut keeps 59 x and one é and then adds the dots. The content keeps its full text in either
  // case.
  const Case cases[] = {
      {"field wins and is not cut", "---\ndescription:  " + sixty + "yy \nargument-hint: <file>\n---\nBody",
       sixty + "yy", "<file>", "Body"},
      {"first non-blank line", "\n  \n  First line  \nsecond", "First line", std::nullopt,
       "\n  \n  First line  \nsecond"},
      {"60 characters stay whole", sixty, sixty, std::nullopt, sixty},
      {"61 are cut", sixty + "z", sixty + "...", std::nullopt, sixty + "z"},
      {"characters, not bytes", std::string(59, 'x') + "éé", std::string(59, 'x') + "é...", std::nullopt,
       std::string(59, 'x') + "éé"},
      {"blank description falls back", "---\ndescription: \"  \"\n---\nUse me", "Use me", std::nullopt, "Use me"},
      {"blank hint is absent", "---\nargument-hint: '  '\n---\n", "", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    // The name loses its last extension only, so the inner dot survives as "my.template".
    const auto path = folder.write("my.template.md", c.text);
    LoadedTemplates loaded;
    load_template_file(path, loaded);
    ASSERT_EQ(loaded.templates.size(), 1u) << c.name;
    const PromptTemplate& t = loaded.templates[0];
    EXPECT_EQ(t.name, "my.template") << c.name;
    EXPECT_EQ(t.description, c.description) << c.name;
    EXPECT_EQ(t.argument_hint, c.hint) << c.name;
    EXPECT_EQ(t.content, c.content) << c.name;
  // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  }
}
#pragma GCC diagnostic pop

// Both calls append to the same result, so the diagnostics come in call order. A missing file is
// reported here because load_template_file was asked for that very file, whereas load_templates
// skips a missing path.
TEST(PromptTemplates, DiagnosticsAreExact) {
  TempFolder folder;
  const auto bad = folder.write("bad.md", "\xff\xfe");
  LoadedTemplates loaded;
  load_template_file(bad, loaded);
  load_template_file(folder.path() / "gone.md", loaded);
  ASSERT_EQ(loaded.diagnostics.size(), 2u);
  EXPECT_EQ(loaded.diagnostics[0], (LoadDiagnostic{bad, "cannot read: stream did not contain valid UTF-8"}));
  EXPECT_EQ(loaded.diagnostics[1], (LoadDiagnostic{folder.path() / "gone.md", "cannot read: No such file or directory"}));
  EXPECT_TRUE(loaded.templates.empty());
}

TEST(PromptTemplates, AnUnlistableFolderGivesItsDiagnostic) {
  TempFolder folder;
  const auto locked = folder.path() / "locked";
  std::filesystem::create_directory(locked);
  ::chmod(locked.c_str(), 0);
  const std::vector<std::filesystem::path> paths{locked};
  LoadedTemplates listed;
  {
    // The inner scope ends the lowered capabilities right after the listing; without them root
    // would list the folder despite its mode of 0.
    const HeldToPermissionBits held;
    listed = load_templates(paths);
  }
  ::chmod(locked.c_str(), 0700);
  // ASSERT_EQ leaves the test on failure, so the folder's mode is put back before this line.
  ASSERT_EQ(listed.diagnostics.size(), 1u);
  EXPECT_EQ(listed.diagnostics[0], (LoadDiagnostic{locked, "cannot list: Permission denied"}));
}

TEST(CommandArgs, SplitsWordsAndQuotes) {
  struct Case {
    std::string_view text;
    std::vector<std::string> args;
  };
  // Quotes group text without ending a word, so x"y z"w is one argument, and a quote of the other
  // kind inside them is plain text. An empty pair gives no argument, an unclosed quote runs to the
  // end of the text, and a line feed does not separate words.
  const Case cases[] = {
      {"a 'b c' \"\" d", {"a", "b c", "d"}},
      {"", {}},
      {" \t ", {}},
      {"a\tb", {"a", "b"}},
      {"x\"y z\"w", {"xy zw"}},
      {"'a \"b\" c'", {"a \"b\" c"}},
      {"'unclosed  rest", {"unclosed  rest"}},
      {"line\nfeed", {"line\nfeed"}},
      {"''", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_command_args(c.text), c.args) << c.text;
}

TEST(CommandArgs, SubstitutesTheDollarForms) {
  const std::vector<std::string> xyz{"x", "y", "z"};
  std::vector<std::string> twelve;
  // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  for (int i = 1; i <= 12; ++i) twelve.push_back("a" + std::to_string(i));
#pragma GCC diagnostic pop
  struct Case {
    std::string_view text;
    // A reference is enough here: the temporary vector in the last row lives as long as the array,
    // since brace initialization of an aggregate extends its lifetime.
    const std::vector<std::string>& args;
    std::string expected;
  };
  // Positions count from 1, and a start of 0 or none means 1: "${@:2:1}" on x, y, z gives "y". A
  // length that is no number counts as absent, and the largest 64-bit length must not wrap when
  // added to the start. All digits after the dollar belong to the number, so "$12" is the twelfth
  // argument and not "$1" followed by 2. The last row shows that inserted text is not scanned
  // again, as "$2" would otherwise become empty.
  const Case cases[] = {
      {"$1-$3", xyz, "x-z"},
      {"$ARGUMENTS", xyz, "x y z"},
      {"$@", xyz, "x y z"},
      {"[$ARGUMENTSX]", xyz, "[x y zX]"},
      {"${@:2}", xyz, "y z"},
      {"${@:2:1}", xyz, "y"},
      {"${@:+2:+5}", xyz, "y z"},
      {"${@:0}", xyz, "x y z"},
      {"${@:}", xyz, "x y z"},
      {"${@:9}", xyz, ""},
      {"${@:3:0}", xyz, ""},
      {"${@:2:x}", xyz, "y z"},
      {"${@:1:18446744073709551615}", xyz, "x y z"},
      {"$4|$0", xyz, "|"},
      {"$1234567890123456789012345.", xyz, "."},
      {"$12", twelve, "a12"},
      {"$x and cost: $", xyz, "$x and cost: $"},
      {"${@:2", xyz, "${@:2"},
      {"${@:2 and so on }!", xyz, "x y z!"},
      {"${x}", xyz, "${x}"},
      {"$1", std::vector<std::string>{"$2"}, "$2"},
  };
  for (const Case& c : cases) EXPECT_EQ(substitute_args(c.text, c.args), c.expected) << c.text;
}

TEST(CommandArgs, ExpandTemplateSubstitutesTheContent) {
  // Splitting gives main.cpp, speed and "and style"; "${@:2}" then joins the last two with one
  // space.
  const PromptTemplate t{"review", "", "Review $1 for ${@:2}", std::nullopt};
  const std::vector<std::string> args = split_command_args("main.cpp speed 'and style'");
  EXPECT_EQ(expand_template(t, args), "Review main.cpp for speed and style");
}

}  // namespace
}  // namespace zelto::agent
