/*
 * Checks the exact text of the system prompt for different options. The expected prompt is joined
 * from the opening sentence, the working rules and then whatever the options add: tool guide,
 * extra sections, skills, working folder and date. Since whole strings are compared, the order of
 * the pieces and the blank lines between them are fixed too.
 */
#include "agent/src/harness/default_system_prompt.hpp"

#include <gtest/gtest.h>

namespace zelto::agent::default_prompt {
namespace {

// Written out again instead of taken from the header, so a change to the prompt's wording fails
// until it is repeated here.
constexpr std::string_view kWorking =
    "Work carefully: read before you edit, keep changes small and complete, and say what you did and what you did "
    "not verify. Prefer the tools over guessing. When a task is ambiguous in a way that changes the work, ask; "
    "otherwise decide and note the assumption.";

// The list of tools is one long line, and the rules below it are separate lines. There is no line
// feed at the end, so the expected texts add their own.
constexpr std::string_view kTools =
    "Tools: read: Read file contents. write: Create or overwrite files. edit: Make precise file edits with exact "
    "text replacement, including multiple disjoint edits in one call. bash: Execute bash commands (ls, grep, find, "
    "etc.). grep: Search file contents for patterns (respects .gitignore). find: Find files by glob pattern "
    "(respects .gitignore). ls: List directory contents.\n"
    "- Use read to examine files instead of cat or sed.\n"
    "- Use write only for new files or complete rewrites.\n"
    "- Use edit for precise changes (edits[].oldText must match exactly).\n"
    "- When changing multiple separate locations in one file, use one edit call with multiple entries in edits[] "
    "instead of multiple edit calls.\n"
    "- Each edits[].oldText is matched against the original file, not after earlier edits are applied. Do not emit "
    "overlapping or nested edits. Merge nearby changes into one edit.\n"
    "- Keep edits[].oldText as small as possible while still being unique in the file. Do not pad with large "
    "unchanged regions.";

// Adds nothing between the parts, so each case has to spell out its line feeds.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string all;
  for (const std::string_view part : parts) all += part;
  return all;
}

TEST(DefaultSystemPrompt, AppendsThePiecesInOrder) {
  // Only white space: such a section must leave no trace, not even its separating blank line.
  const std::vector<std::string_view> blank_section{" \n\t\n "};
  const std::vector<std::string_view> letter_section{" a "};
  // The outer white space of both sections goes. The expected text has three line feeds between
  // the tool guide and "first", and two between "first" and "second".
  const std::vector<std::string_view> two_sections{"first\n", "  second"};
  const std::vector<Skill> skills{{"s", "d", "", "/s.md", false}};
  // Differs from the list above only in the last flag, which keeps the skill out of the prompt.
  const std::vector<Skill> hidden_skills{{"s", "d", "", "/s.md", true}};
  // Taken from the function itself, so the skills case checks where the block stands and not how
  // it is worded.
  const std::string skills_block = list_skills_prompt(skills);
  struct Case {
    const char* name;
    SystemPromptOptions options;
    std::string expected;
  };
  // An empty intro still leaves its two line feeds, so that prompt starts with a blank line,
  // whereas an unset intro gives the opening sentence. The date follows a single line feed, with
  // or without a working folder before it. In the last path C3 announces a second byte that "("
  // cannot be, so C3 alone is replaced and the bracket stays.
  const Case cases[] = {
      {"all off", {}, join({kOpeningSentence, "\n\n", kWorking})},
      {"tool guide only", {.tool_guide = true}, join({kOpeningSentence, "\n\n", kWorking, "\n\n", kTools})},
      {"empty intro", {.intro = ""}, join({"\n\n", kWorking})},
      {"own intro", {.intro = "Hello."}, join({"Hello.\n\n", kWorking})},
      {"white-space section", {.extra_sections = blank_section}, join({kOpeningSentence, "\n\n", kWorking})},
      {"a section of one letter", {.extra_sections = letter_section},
       join({kOpeningSentence, "\n\n", kWorking, "\n\na"})},
      {"sections after the tool guide", {.extra_sections = two_sections, .tool_guide = true},
       join({kOpeningSentence, "\n\n", kWorking, "\n\n", kTools, "\n\n\nfirst\n\nsecond"})},
      {"skills", {.skills = skills}, join({kOpeningSentence, "\n\n", kWorking, "\n\n", skills_block})},
      {"hidden skills add nothing", {.skills = hidden_skills}, join({kOpeningSentence, "\n\n", kWorking})},
      {"working folder and date", {.working_dir = std::filesystem::path("/home/u/project"), .date = "2026-01-02"},
       join({kOpeningSentence, "\n\n", kWorking,
             "\n\nThe working directory is /home/u/project. Relative paths resolve there.\nToday is 2026-01-02."})},
      {"date without a working folder", {.date = "Monday"},
       join({kOpeningSentence, "\n\n", kWorking, "\nToday is Monday."})},
      {"a working folder that is not UTF-8", {.working_dir = std::filesystem::path("/p/\xC3(x")},
       join({kOpeningSentence, "\n\n", kWorking,
             "\n\nThe working directory is /p/\xEF\xBF\xBD(x. Relative paths resolve there."})},
  };
  for (const Case& c : cases) {
    // The comparisons below do not print the case's name, so the trace adds it to a failure.
    SCOPED_TRACE(c.name);
    const std::string prompt = build_system_prompt(c.options);
    EXPECT_EQ(prompt, c.expected);
    // No case contains a carriage return, so one found here would come from the built-in text.
    EXPECT_EQ(prompt.find('\r'), std::string::npos);
  }
// GCC 12 false positive: the cases' unset optional paths, destroyed here, seem uninitialised to it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
}
#pragma GCC diagnostic pop

}  // namespace
}  // namespace zelto::agent::default_prompt
