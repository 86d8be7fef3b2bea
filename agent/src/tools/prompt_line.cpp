/*
 * Decides from the last line of some output whether a command is waiting for input, first by words
 * that prompts use and then, for an unfinished line, by its closing character.
 */
#include "agent/src/tools/prompt_line.hpp"

#include <cstdlib>

#include "base/src/text/regex.hpp"
#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::tools {
namespace {

constexpr std::size_t kPromptChars = 120;

const Regex& prompt_words() {
  static const Regex regex = [] {
    auto compiled = Regex::compile(
        R"((?i)password|passphrase|\[y/n\]|\(y/n\)|\(yes/no|\benter |\bpress |\bpin\b|\btoken\b|\bcode\b|\botp\b)");
    if (!compiled) std::abort();  // a fixed pattern
    return std::move(*compiled);
  }();
  return regex;
}

// The line must not be empty, since back() needs a character.
bool ends_like_a_prompt(std::string_view line) {
  switch (line.back()) {
    case '#': case '$': case ']': case ')': case ':': case '>': case '?':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> last_line_prompt(std::string_view text) {
  // Taken before the loop strips the line feeds. "Continue?" passes by its ending, "Continue?\n"
  // does not, and "Password:\n" still passes by its word.
  const bool ends_with_newline = !text.empty() && text.back() == '\n';
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (const std::size_t newline = text.rfind('\n'); newline != std::string_view::npos) text.remove_prefix(newline + 1);
  const std::string_view line = text::trim_unicode(text);
  if (line.empty()) return std::nullopt;
  if (!prompt_words().search(line) && (ends_with_newline || !ends_like_a_prompt(line))) return std::nullopt;
  // A byte length, so it can be compared with size() and cut with substr.
  const std::size_t kept = text::utf8_prefix_length(line, kPromptChars);
  if (kept == line.size()) return std::string(line);
  return std::string(line.substr(0, kept)) + "\u2026";
}

}  // namespace zelto::tools
