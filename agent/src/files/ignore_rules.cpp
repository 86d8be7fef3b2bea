/*
 * Turns the lines of an ignore file into an ordered list of rules and asks them from last to first
 * about a path. Each line is stripped of its markers in a fixed order, and what is left is
 * compiled as a glob.
 */
#include "agent/src/files/ignore_rules.hpp"

#include <string>

namespace zelto::tools {
namespace {

// Drops trailing spaces that no backslash escapes, as Git does.
std::string_view trim_trailing_spaces(std::string_view line) {
  std::size_t keep = line.size();
  std::size_t first_trailing_space = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ') {
      if (first_trailing_space == std::string_view::npos) first_trailing_space = i;
      continue;
    }
    if (c == '\\') {
      ++i;
      if (i >= line.size()) return line;
    }
    first_trailing_space = std::string_view::npos;
  }
  if (first_trailing_space != std::string_view::npos) keep = first_trailing_space;
  return line.substr(0, keep);
}

std::string_view basename_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

IgnoreRules IgnoreRules::parse(std::string_view text, GlobSyntax syntax) {
  IgnoreRules rules;
  // Left in place, the mark would hide a "#" or "!" at the start of the first line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A line that does not compile never matches, as in Git.
    (void)rules.add_line(line, syntax);
  }
  return rules;
}

Result<bool> IgnoreRules::add_line(std::string_view line, GlobSyntax syntax) {
  if (line.empty() || line.front() == '#') return false;
  // Trimming comes before the test for a final "/", so "build/ " is still a folder line.
  line = trim_trailing_spaces(line);
  Rule rule;
  if (line.starts_with('!')) {
    rule.negated = true;
    line.remove_prefix(1);
  }
  if (line.ends_with('/')) {
    rule.folders_only = true;
    line.remove_suffix(1);
  }
  // Lines such as "!" or "/" have nothing left to match.
  if (line.empty()) return false;
  // Decided before the leading "/" is removed: "/build" matches only at the top, while "build"
  // also matches "a/build".
  rule.basename_only = line.find('/') == std::string_view::npos;
  // A leading "/" only anchors the line to the file's folder, which every
  // line with a "/" is anyway.
  if (line.starts_with('/')) line.remove_prefix(1);
  // A failure returns here, before the count or the list changes.
  rule.glob = ZELTO_TRY(Glob::compile(line, syntax));
  if (rule.negated) ++whitelists_;
  rules_.push_back(std::move(rule));
  return true;
}

IgnoreMatch IgnoreRules::match(std::string_view path, bool is_folder) const {
  const std::string_view basename = basename_of(path);
  for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
    // Only the path itself is judged: "build/" gives `none` for the file "build/a", so the folder
    // "build" has to be asked about separately.
    if (rule->folders_only && !is_folder) continue;
    if (rule->glob.matches(rule->basename_only ? basename : path)) {
      return rule->negated ? IgnoreMatch::whitelist : IgnoreMatch::ignore;
    }
  }
  return IgnoreMatch::none;
}

}  // namespace zelto::tools
