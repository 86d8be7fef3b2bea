/*
 * Assembles a system prompt by appending pieces to one string in a fixed order: opening, working
 * rules, tool guide, extra sections, skills, working folder, date. The optional pieces bring their
 * own leading line breaks, so one that is left out leaves no gap. White space at the end is cut
 * once, after the last piece, whichever that was.
 */
#include "agent/src/harness/default_system_prompt.hpp"

#include <array>

#include "base/src/json/scalar_text.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::agent::default_prompt {
namespace {

constexpr std::string_view kWorkingParagraph =
    "Work carefully: read before you edit, keep changes small and complete, and say what you did and what you did "
    "not verify. Prefer the tools over guessing. When a task is ambiguous in a way that changes the work, ask; "
    "otherwise decide and note the assumption.";

constexpr std::string_view kToolList =
    "read: Read file contents. write: Create or overwrite files. edit: Make precise file edits with exact text "
    "replacement, including multiple disjoint edits in one call. bash: Execute bash commands (ls, grep, find, "
    "etc.). grep: Search file contents for patterns (respects .gitignore). find: Find files by glob pattern "
    "(respects .gitignore). ls: List directory contents.";

constexpr std::array<std::string_view, 6> kToolGuidelines = {
    "Use read to examine files instead of cat or sed.",
    "Use write only for new files or complete rewrites.",
    "Use edit for precise changes (edits[].oldText must match exactly).",
    "When changing multiple separate locations in one file, use one edit call with multiple entries in edits[] "
    "instead of multiple edit calls.",
    "Each edits[].oldText is matched against the original file, not after earlier edits are applied. Do not emit "
    "overlapping or nested edits. Merge nearby changes into one edit.",
    "Keep edits[].oldText as small as possible while still being unique in the file. Do not pad with large "
    "unchanged regions.",
};

// The text without its trailing white space (leading white space stays).
std::string_view trim_end(std::string_view text) {
  // The trimmed view points into text, so the distance between the two data pointers is the width
  // of the leading white space. For "  ab " that is 2, plus 2 kept bytes, so the first 4 bytes
  // stay.
  const std::string_view trimmed = text::trim_unicode(text);
  // An empty result leaves first, since its pointer need not point into text.
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

}  // namespace

std::string build_system_prompt(const SystemPromptOptions& options) {
  std::string prompt(options.intro ? *options.intro : kOpeningSentence);
  prompt += "\n\n";
  prompt += kWorkingParagraph;
  if (options.tool_guide) {
    prompt += "\n\nTools: ";
    prompt += kToolList;
    prompt += '\n';
    for (const std::string_view guideline : kToolGuidelines) {
      prompt += "- ";
      prompt += guideline;
      prompt += '\n';
    }
  }
  for (const std::string_view section : options.extra_sections) {
    const std::string_view trimmed = text::trim_unicode(section);
    if (trimmed.empty()) continue;
    prompt += "\n\n";
    prompt += trimmed;
  }
  // The list is tested after it is built, so an empty one adds no blank line either.
  if (const std::string skills = list_skills_prompt(options.skills); !skills.empty()) {
    prompt += "\n\n";
    prompt += skills;
  }
  if (options.working_dir) {
    prompt += "\n\nThe working directory is ";
    // A path can hold bytes that are not UTF-8; they are replaced here so that the folder's name
    // cannot break the prompt's encoding.
    json::append_repaired_utf8(prompt, options.working_dir->native());
    prompt += ". Relative paths resolve there.";
  }
  if (options.date) {
    prompt += "\nToday is ";
    prompt += *options.date;
    prompt += '.';
  }
  // The tool guide ends with a line break of its own, which would be left over when no piece
  // follows it.
  return std::string(trim_end(prompt));
}

}  // namespace zelto::agent::default_prompt
