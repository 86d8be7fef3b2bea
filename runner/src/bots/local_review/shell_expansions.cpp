/*
 * Decides from a segment's raw text whether bash would expand anything in it beyond the two
 * permitted variables. Both checks pass a visitor to walk_shell_quoting, which withholds escaped
 * characters and single-quoted text, and the visitor stops the walk at the first finding. A
 * completed walk therefore means nothing was found, and each function returns the negated result.
 */
#include "runner/src/bots/local_review/shell_expansions.hpp"

#include <cstddef>
#include <optional>

#include "runner/src/bots/local_review/shell_quoting.hpp"

namespace zelto::local_review {
namespace {

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_character(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

bool ends_word(char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case ';': case '&': case '|': case '(': case ')': case '<': case '>':
      return true;
    default:
      return false;
  }
}

bool is_allowed_name(std::string_view name) { return name == "HOME" || name == "ZELTO_HOME"; }

}  // namespace

bool has_brace_expansion(std::string_view segment) {
  std::size_t depth = 0;
  // Only a "$" bash reads as one opens a parameter: after an escaped "\$"
  // the "{" is a brace again.
  std::optional<std::size_t> dollar;
  const bool ran_out = walk_shell_quoting(segment, [&](std::string_view s, std::size_t& i, Quoting quoting) {
    if (quoting != Quoting::none) return true;
    const char c = s[i];
    const bool after_dollar = dollar && *dollar + 1 == i;
    if (c == '$') dollar = i;
    if (c == '{' && !after_dollar) {
      ++depth;
    } else if (c == '}' && depth > 0) {
      // The depth test also covers the "}" of `${HOME}`: its "{" was never counted, so subtracting
      // here would wrap the unsigned depth.
      --depth;
    } else if (depth > 0 && (c == ',' || (c == '.' && i + 1 < s.size() && s[i + 1] == '.'))) {
      return false;
    } else if (ends_word(c)) {
      // Braces expand only within one word, so in `{ a,b; }` the space resets the depth before the
      // comma is seen.
      depth = 0;
    }
    return true;
  });
  return !ran_out;
}

bool expands_other_variables(std::string_view segment) {
  const bool ran_out = walk_shell_quoting(segment, [](std::string_view s, std::size_t& i, Quoting quoting) {
    if (s[i] != '$' || i + 1 >= s.size()) return true;
    const char next = s[i + 1];
    if (is_name_start(next)) {
      std::size_t end = i + 1;
      while (end < s.size() && is_name_character(s[end])) ++end;
      if (!is_allowed_name(s.substr(i + 1, end - i - 1))) return false;
      // The walk adds one itself, so `i` stops on the name's last character: for `$HOME/x`, `end`
      // is 5 and `i` becomes 4.
      i = end - 1;
    } else if (next == '{') {
      const std::size_t close = s.find('}', i + 2);
      if (close == std::string_view::npos || !is_allowed_name(s.substr(i + 2, close - i - 2))) return false;
      i = close;
    } else if ((next >= '0' && next <= '9') || next == '[' || next == '@' || next == '*' || next == '\'' ||
               next == '$' || next == '!' ||
               (next == '"' && quoting == Quoting::none)) {
      return false;
    }
    return true;
  });
  return !ran_out;
}

}  // namespace zelto::local_review
