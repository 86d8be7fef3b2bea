/*
 * Builds the text by which a model learns of skills. list_skills_prompt offers them by name,
 * description and location, escaping each value, while format_skill_invocation puts one skill's
 * whole content into a prompt. Both are pure functions of their arguments and read no files.
 */
#include "agent/src/harness/skills.hpp"

#include "base/src/text/white_space.hpp"
#include "agent/src/files/regular_file.hpp"

namespace zelto::agent {

// One pass over the input, so the "&" of an inserted entity is not escaped again: "a<b&c" gives
// "a&lt;b&amp;c". Bytes of multi-byte characters pass through unchanged.
std::string escape_xml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string list_skills_prompt(std::span<const Skill> skills) {
  std::string block;
  for (const Skill& skill : skills) {
    if (skill.disable_model_invocation) continue;
    // The introduction is added with the first skill offered, so a list whose skills are all
    // disabled yields no text at all. An empty block also marks that the closing tag is not
    // needed.
    if (block.empty()) {
      block =
          "The following skills provide specialized instructions for specific tasks.\n"
          "Read the full skill file when the task matches its description.\n"
          "When a skill file references a relative path, resolve it against the skill directory (parent of "
          "SKILL.md / dirname of the path) and use that absolute path in tool commands.\n"
          "\n"
          "<available_skills>\n";
    }
    block += "  <skill>\n    <name>";
    block += escape_xml(skill.name);
    block += "</name>\n    <description>";
    block += escape_xml(skill.description);
    block += "</description>\n    <location>";
    block += escape_xml(tools::display_path(skill.path));
    block += "</location>\n  </skill>\n";
  }
  if (!block.empty()) block += "</available_skills>";
  return block;
}

std::string format_skill_invocation(const Skill& skill, std::optional<std::string_view> arguments) {
  // An empty path or a bare root has no folder to name, so "/" stands in. For "/s/pdf/SKILL.md"
  // the references are relative to "/s/pdf".
  const bool has_parent = !skill.path.empty() && skill.path != skill.path.root_path();
  const std::string folder = has_parent ? tools::display_path(skill.path.parent_path()) : std::string("/");
  std::string block = "<skill name=\"" + skill.name + "\" location=\"" + tools::display_path(skill.path) +
                      "\">\nReferences are relative to " + folder + ".\n\n" + skill.content + "\n</skill>";
  // Absent and blank arguments both become an empty view, so neither adds trailing blank lines.
  const std::string_view trimmed = arguments ? text::trim_unicode(*arguments) : std::string_view();
  if (!trimmed.empty()) {
    block += "\n\n";
    block += trimmed;
  }
  return block;
}

}  // namespace zelto::agent
