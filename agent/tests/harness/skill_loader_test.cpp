/*
 * Tests the way from a folder tree to loaded skills: which files the walk finds, which of them
 * become skills, which diagnostics they leave, and how a loaded skill is put into a prompt. Each
 * test builds its tree in one TempFolder and uses a second one as the home folder, so the ignore
 * rules of the user running the tests stay out of it. The walk is also compared with git's own
 * file listing over the same tree, which makes git the reference for the ignore rules.
 */
#include "agent/src/harness/skill_loader.hpp"

#include <gtest/gtest.h>

#include <set>

#include "base/tests/support/shell_command.hpp"
#include "base/tests/support/temp_folder.hpp"

namespace zelto::agent {
namespace {

namespace fs = std::filesystem;
using testing::run_shell_command;
using testing::shell_quote;
using testing::TempFolder;

// No global ignore file unless a test writes one into this home.
tools::GitUserFolders folders_of(const TempFolder& home) { return {home.str(), std::nullopt}; }

// The body follows the closing marker's line directly, so the loaded content is exactly the body.
std::string skill_text(std::string_view front_matter, std::string_view body = "Body") {
  return "---\n" + std::string(front_matter) + "\n---\n" + std::string(body);
}

LoadedSkills load_one_folder(const TempFolder& folder, const TempFolder& home) {
  const std::vector<fs::path> folders{folder.path()};
  return load_skills(folders, folders_of(home));
}

// Keeps the messages in the order they were reported, so a comparison checks the order too. Paths
// are left out and have to be checked apart.
std::vector<std::string> diagnostics_of(const LoadedSkills& loaded) {
  std::vector<std::string> messages;
  for (const LoadDiagnostic& d : loaded.diagnostics) messages.push_back(d.message);
  return messages;
}

// By name alone b would stand between a and z, but file skills come after all directory skills. A
// folder with a SKILL.md is not searched further, so a/sub gives nothing, and a plain .md file
// counts at the top level only, which leaves out deep/c.md. Hidden folders and node_modules are
// skipped without a diagnostic.
TEST(SkillLoader, DirectorySkillsFirstThenTopLevelFileSkills) {
  TempFolder home;
  TempFolder folder;
  folder.write("a/SKILL.md", skill_text("description: A skill"));
  folder.write("a/sub/SKILL.md", skill_text("description: inside a"));
  folder.write("b.md", skill_text("description: B skill"));
  folder.write("deep/c.md", skill_text("description: not a skill"));
  folder.write("z/SKILL.md", skill_text("description: Z skill"));
  folder.write(".hidden/SKILL.md", skill_text("description: hidden"));
  folder.write("node_modules/m/SKILL.md", skill_text("description: a package"));
  folder.write("notes.txt", "");
  const LoadedSkills loaded = load_one_folder(folder, home);
  ASSERT_EQ(loaded.skills.size(), 3u);
  EXPECT_EQ(loaded.skills[0].name, "a");
  EXPECT_EQ(loaded.skills[0].description, "A skill");
  EXPECT_EQ(loaded.skills[0].content, "Body");
  // The loaded path is canonical, so the expected one has to be resolved too, in case the
  // temporary folder is reached through a symbolic link.
  EXPECT_EQ(loaded.skills[0].path, fs::canonical(folder.path() / "a/SKILL.md"));
  EXPECT_EQ(loaded.skills[1].name, "z");
  EXPECT_EQ(loaded.skills[2].name, "b");
  EXPECT_TRUE(loaded.diagnostics.empty());
}

TEST(SkillLoader, PathsAreSortedComponentByComponent) {
  TempFolder home;
  TempFolder folder;
  // Byte order of whole texts would put "a-b/…" before "a/…"; by component
  // "a" comes first. Upper case sorts before lower case.
  folder.write("a-b/SKILL.md", skill_text("description: d"));
  folder.write("a/SKILL.md", skill_text("description: d"));
  // The name field shows that the order follows the path and not the name: sorted by name,
  // "b-upper" would come last.
  folder.write("B/SKILL.md", skill_text("description: d\nname: b-upper"));
  const LoadedSkills loaded = load_one_folder(folder, home);
  ASSERT_EQ(loaded.skills.size(), 3u);
  EXPECT_EQ(loaded.skills[0].name, "b-upper");
  EXPECT_EQ(loaded.skills[1].name, "a");
  EXPECT_EQ(loaded.skills[2].name, "a-b");
}

TEST(SkillLoader, ChecksRunInOrderWithExactTexts) {
  struct Case {
    const char* name;
    std::string relative;
    std::string text;
    bool loaded;
    std::vector<std::string> diagnostics;
  };
  const std::string name64(64, 'n');
  // A SKILL.md without a description is reported, while a top-level .md file without one is
  // silently taken to be no skill. The other checks still let the skill load. Limits count
  // characters: 1022 d and two é are 1024 characters in 1026 bytes and pass. The name "-x--y-"
  // breaks the hyphen rule in three ways but gives one message. In the last row the name has 1 +
  // 64 + 2 = 67 characters, so it breaks the length rule along with all the others.
  const Case cases[] = {
      {"directory skill without description", "a/SKILL.md", skill_text("name: a"), false,
       {"description is required"}},
      {"blank description", "a/SKILL.md", skill_text("description: '  '"), false, {"description is required"}},
      {"file skill without description", "notes.md", "just notes", false, {}},
      {"long description still loads", "a/SKILL.md", skill_text("description: " + std::string(1025, 'd')), true,
       {"description exceeds 1024 characters"}},
      {"1024 characters pass", "a/SKILL.md", skill_text("description: " + std::string(1022, 'd') + "éé"), true, {}},
      {"name differs from folder", "a/SKILL.md", skill_text("description: d\nname: other"), true,
       {"name \"other\" does not match parent directory \"a\""}},
      {"64 characters pass", name64 + "/SKILL.md", skill_text("description: d"), true, {}},
      {"65 characters", name64 + "x/SKILL.md", skill_text("description: d"), true, {"name exceeds 64 characters"}},
      {"file skill named after its stem", "My Notes.md", skill_text("description: d"), true,
       {"name contains invalid characters (must be lowercase a-z, 0-9, hyphens only)"}},
      {"hyphen text once", "x.md", skill_text("description: d\nname: -x--y-"), true,
       {"name must not start or end with a hyphen or contain consecutive hyphens"}},
      {"every check, in order", "a/SKILL.md",
       skill_text("description: " + std::string(1025, 'd') + "\nname: -" + std::string(64, 'A') + "--"), true,
       {"description exceeds 1024 characters",
        "name \"-" + std::string(64, 'A') + "--\" does not match parent directory \"a\"",
        "name exceeds 64 characters",
        "name contains invalid characters (must be lowercase a-z, 0-9, hyphens only)",
        "name must not start or end with a hyphen or contain consecutive hyphens"}},
  };
  for (const Case& c : cases) {
    TempFolder home;
    TempFolder folder;
    folder.write(c.relative, c.text);
    const LoadedSkills loaded = load_one_folder(folder, home);
    EXPECT_EQ(loaded.skills.size(), c.loaded ? 1u : 0u) << c.name;
    EXPECT_EQ(diagnostics_of(loaded), c.diagnostics) << c.name;
    // Diagnostics carry the path as it was built from the given folder, unlike the canonical path
    // of a loaded skill.
    for (const LoadDiagnostic& d : loaded.diagnostics) EXPECT_EQ(d.path, folder.path() / c.relative) << c.name;
  }
}

// The value "yes" sets the flag and "True" with a capital does not. Both skills are loaded either
// way, and the flag takes effect when the prompt is listed.
TEST(SkillLoader, DisableModelInvocationHidesFromThePromptOnly) {
  TempFolder home;
  TempFolder folder;
  folder.write("a.md", skill_text("description: shown\ndisable-model-invocation: True"));
  folder.write("b.md", skill_text("description: hidden\ndisable-model-invocation: yes"));
  const LoadedSkills loaded = load_one_folder(folder, home);
  ASSERT_EQ(loaded.skills.size(), 2u);
  EXPECT_FALSE(loaded.skills[0].disable_model_invocation);
  EXPECT_TRUE(loaded.skills[1].disable_model_invocation);
  const std::string prompt = list_skills_prompt(loaded.skills);
  EXPECT_NE(prompt.find("<name>a</name>"), std::string::npos);
  EXPECT_EQ(prompt.find("<name>b</name>"), std::string::npos);
}

TEST(SkillLoader, UnreadableFilesAndNonFoldersGiveWhatTheyShould) {
  TempFolder home;
  TempFolder folder;
  folder.write("bad/SKILL.md", "\xff");
  const auto file = folder.write("file.md", skill_text("description: d"));
  // A missing folder and a file given as a folder add neither skills nor diagnostics. The one
  // skill, file.md, comes from the last entry, and the unreadable bad/SKILL.md does not stop it
  // from loading.
  const std::vector<fs::path> folders{folder.path() / "missing", file, folder.path()};
  const LoadedSkills loaded = load_skills(folders, folders_of(home));
  ASSERT_EQ(loaded.diagnostics.size(), 1u);
  EXPECT_EQ(loaded.diagnostics[0],
            (LoadDiagnostic{folder.path() / "bad/SKILL.md", "cannot read: stream did not contain valid UTF-8"}));
  ASSERT_EQ(loaded.skills.size(), 1u);
  EXPECT_EQ(loaded.skills[0].name, "file");
}

TEST(SkillLoader, FormatSkillInvocationGivesTheExactBlock) {
  // The content holds markup characters on purpose: the block takes it over unescaped. Arguments
  // are trimmed and follow after a blank line, and arguments of white space alone count as none.
  const Skill skill{"pdf", "d", "Use <tools> & things", "/skills/pdf/SKILL.md", false};
  const std::string block =
      "<skill name=\"pdf\" location=\"/skills/pdf/SKILL.md\">\nReferences are relative to /skills/pdf.\n\n"
      "Use <tools> & things\n</skill>";
  EXPECT_EQ(format_skill_invocation(skill, std::nullopt), block);
  EXPECT_EQ(format_skill_invocation(skill, " \t\n "), block);
  EXPECT_EQ(format_skill_invocation(skill, "  file.pdf now \n"), block + "\n\nfile.pdf now");
  // The root folder is its own parent, so the line about references must show "/" and not an empty
  // path.
  const Skill at_root{"r", "d", "c", "/", false};
  EXPECT_EQ(format_skill_invocation(at_root, std::nullopt),
            "<skill name=\"r\" location=\"/\">\nReferences are relative to /.\n\nc\n</skill>");
}

// What git lists as not ignored, less hidden entries and node_modules.
std::set<std::string> git_visible_files(const fs::path& repository, const fs::path& home) {
  // The variables point git at the test's home and switch off the system configuration, so that
  // the machine's own ignore rules cannot change the result. With -z each path ends in a zero byte
  // and is not quoted, and --others with --cached lists untracked and tracked files alike.
  auto output = run_shell_command("cd " + shell_quote(repository.string()) + " && HOME=" + shell_quote(home.string()) +
                                  " GIT_CONFIG_GLOBAL=" + shell_quote((home / ".gitconfig").string()) +
                                  " XDG_CONFIG_HOME= GIT_CONFIG_NOSYSTEM=1 git ls-files -z --others --cached "
                                  "--exclude-standard");
  EXPECT_TRUE(output.ok()) << output.error().message();
  std::set<std::string> files;
  // EXPECT_TRUE does not leave the function, so a failed command has to stop here before its
  // output is read.
  if (!output) return files;
  std::string path;
  for (char c : *output) {
    if (c != '\0') {
      path += c;
      continue;
    }
    bool keep = true;
    // Every component is tested, since a file is also dropped when a folder above it is hidden or
    // is node_modules.
    for (const fs::path& component : fs::path(path)) {
      const std::string name = component.string();
      if (name.starts_with('.') || name == "node_modules") keep = false;
    }
    if (keep) files.insert(path);
    path.clear();
  }
  return files;
}

// Paths are made relative to the walked folder to match git's form. The set drops the order, so
// the comparison is about which files are found.
std::set<std::string> walked_files(const fs::path& folder, const TempFolder& home) {
  std::set<std::string> files;
  for (const fs::path& path : skill_folder_files(folder, folders_of(home))) {
    files.insert(path.lexically_relative(folder).string());
  }
  return files;
}

TEST(SkillLoader, TheWalkMatchesGit) {
  TempFolder home;
  TempFolder repository;
  ASSERT_TRUE(run_shell_command("git init -q " + shell_quote(repository.str())).ok());
  // This covers each source of rules: the global file, .git/info/exclude, and .gitignore files at
  // two levels. The global file is named by its full path in the home's .gitconfig.
  const auto global = home.write("global-ignore", "*.global\nglobal-dir/\n");
  home.write(".gitconfig", "[core]\n\texcludesFile = " + global.string() + "\n");
  repository.write(".git/info/exclude", "*.excluded\n");
  // Later rules win, so "!keep.log" brings back a file that "*.log" had ignored. The leading slash
  // ties "/rooted.md" to this folder: rooted.md is ignored, but skills/rooted.md stays visible.
  repository.write(".gitignore", "*.log\nbuild/\n!keep.log\n/rooted.md\n");
  repository.write("skills/.gitignore", "drafts/\n*.tmp.md\n");
  for (const char* file : {"skills/a/SKILL.md", "skills/a/notes.log", "skills/keep.log", "skills/b.md",
                           "skills/x.tmp.md", "skills/drafts/SKILL.md", "skills/build/out.md", "skills/c.excluded",
                           "skills/d.global", "skills/global-dir/e.md", "skills/.hidden/SKILL.md",
                           "skills/.dot.md", "skills/node_modules/p/SKILL.md", "skills/deep/er/f.md",
                           "skills/rooted.md", "rooted.md", "top.md"}) {
    repository.write(file, "x");
  }
  const std::set<std::string> git = git_visible_files(repository.path(), home.path());
  // These two checks guard the reference itself. Two empty sets would compare equal, and a global
  // file that git did not read would leave that rule untested.
  EXPECT_TRUE(git.contains("skills/a/SKILL.md"));
  EXPECT_FALSE(git.contains("skills/d.global"));
  EXPECT_EQ(walked_files(repository.path(), home), git);
  // A walk that starts in skills must still obey the rules from the folders above it, such as
  // "build/" in the root .gitignore. Git's paths lose the 7 characters of "skills/" to become
  // relative to that folder.
  std::set<std::string> git_below;
  for (const std::string& path : git) {
    if (path.starts_with("skills/")) git_below.insert(path.substr(7));
  }
  EXPECT_EQ(walked_files(repository.path() / "skills", home), git_below);
}

// No repository is created here, so the .ignore file has to work without one. It hides both a
// whole folder and a single file by pattern.
TEST(SkillLoader, DotIgnoreFilesAreHonoured) {
  TempFolder home;
  TempFolder folder;
  folder.write(".ignore", "private/\n*.draft.md\n");
  folder.write("private/SKILL.md", skill_text("description: d"));
  folder.write("x.draft.md", skill_text("description: d"));
  folder.write("open/SKILL.md", skill_text("description: d"));
  const LoadedSkills loaded = load_one_folder(folder, home);
  ASSERT_EQ(loaded.skills.size(), 1u);
  EXPECT_EQ(loaded.skills[0].name, "open");
}

}  // namespace
}  // namespace zelto::agent
