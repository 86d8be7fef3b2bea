// A ready-made system prompt for a coding assistant that works in a project
// folder with the library's file and shell tools. The host chooses which
// optional pieces appear; bot turns compose a prompt of their own.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent/src/harness/skills.hpp"

namespace zelto::agent::default_prompt {

// Borrowed for the call.
struct SystemPromptOptions {
  // Further paragraphs, in order; trimmed, and left out when nothing is left.
  std::span<const std::string_view> extra_sections;
  std::span<const Skill> skills;
  // Replaces the opening sentence (an empty one leaves it out).
  std::optional<std::string_view> intro;
  // The project folder.
  std::optional<std::filesystem::path> working_dir;
  // Today's date, already formatted.
  std::optional<std::string_view> date;
  // Whether the tool list and the tool guidelines appear.
  bool tool_guide = false;
};

inline constexpr std::string_view kOpeningSentence =
    "You are a coding assistant that works in the user's project with the tools you are given.";

// The prompt: the pieces joined by blank lines (the date follows on the next
// line), LF line breaks only, no trailing white space.
std::string build_system_prompt(const SystemPromptOptions& options);

}  // namespace zelto::agent::default_prompt
