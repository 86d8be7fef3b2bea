// Skills: Markdown files of instructions for one kind of task, listed in an
// agent's system prompt so the model reads the whole file when a task
// matches.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelto::agent {

struct Skill {
  std::string name;
  std::string description;  // trimmed, never empty
  std::string content;      // the file's text after its front matter
  // The skill file: its canonical absolute form when there is one.
  std::filesystem::path path;
  // Kept out of the system prompt when set.
  bool disable_model_invocation = false;
  friend bool operator==(const Skill&, const Skill&) = default;
};

// "&" "<" ">" "\"" "'" as "&amp;" "&lt;" "&gt;" "&quot;" "&apos;".
std::string escape_xml(std::string_view text);

// The skills block of a system prompt: the skills the model may be offered,
// each with its escaped name, description and location, in list order;
// the empty text when there is none.
std::string list_skills_prompt(std::span<const Skill> skills);

// The block that replaces an invoked skill: its name, location, folder and
// whole content, unescaped; then "\n\n" and the trimmed arguments when they
// are not blank.
std::string format_skill_invocation(const Skill& skill, std::optional<std::string_view> arguments);

}  // namespace zelto::agent
