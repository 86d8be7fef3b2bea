/*
 * Scans shell text for two things: braces that expand into several words, and variables other than
 * HOME and ZELTO_HOME. Both scans walk the text with the same quote and escape state, in which a
 * backslash outside single quotes hides the next character and single quotes hide all up to the
 * closing one. They differ inside double quotes, where braces are literal but variables still
 * expand.
 */
#include "runner/src/local_review/shell_expansions.hpp"

#include <cstddef>
#include <cstdint>

namespace zelto::local_review {
namespace {

enum class Quote : std::uint8_t { none, single, double_quote };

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

bool has_brace_expansion(std::string_view s) {
  Quote quote = Quote::none;
  bool escape = false;
  // Open braces in the current word. "a{b,c}" returns true at the comma, before the closing brace
  // is seen, while "{a}" drops back to 0 and does not count.
  std::size_t depth = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (escape) {
      escape = false;
      continue;
    }
    if (quote == Quote::single) {
      if (c == '\'') quote = Quote::none;
      continue;
    }
    if (c == '\\') {
      escape = true;
      continue;
    }
    if (quote == Quote::double_quote) {
      if (c == '"') quote = Quote::none;
      continue;
    }
    if (c == '"') {
      quote = Quote::double_quote;
    } else if (c == '\'') {
      quote = Quote::single;
    } else if (c == '{' && (i == 0 || s[i - 1] != '$')) {
      // A brace right after "$" is not counted: it opens a parameter, which
      // expands_other_variables judges.
      ++depth;
    } else if (c == '}' && depth > 0) {
      --depth;
    } else if (depth > 0 && (c == ',' || (c == '.' && i + 1 < s.size() && s[i + 1] == '.'))) {
      return true;
    } else if (ends_word(c)) {
      // An unquoted blank or operator ends the word, so the brace of a command group such as "{
      // echo a,b; }" is forgotten before the comma.
      depth = 0;
    }
  }
  return false;
}

bool expands_other_variables(std::string_view s) {
  Quote quote = Quote::none;
  bool escape = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (escape) {
      escape = false;
      continue;
    }
    if (quote == Quote::single) {
      if (c == '\'') quote = Quote::none;
      continue;
    }
    if (c == '\\') {
      escape = true;
      continue;
    }
    if (c == '"') {
      quote = quote == Quote::double_quote ? Quote::none : Quote::double_quote;
      continue;
    }
    // Inside double quotes a single quote is plain text and must not hide what follows: "'$USER'"
    // within double quotes still expands USER.
    if (c == '\'' && quote == Quote::none) {
      quote = Quote::single;
      continue;
    }
    if (c != '$' || i + 1 >= s.size()) continue;
    const char next = s[i + 1];
    if (is_name_start(next)) {
      std::size_t end = i + 1;
      while (end < s.size() && is_name_character(s[end])) ++end;
      // The longest run of name characters is compared, so "$HOMEX" is not taken for HOME.
      if (!is_allowed_name(s.substr(i + 1, end - i - 1))) return true;
      // The loop's own increment then lands just after the name: for "$HOME/x", end is 5, i
      // becomes 4 and the next character read is the slash.
      i = end - 1;
    } else if (next == '{') {
      const std::size_t close = s.find('}', i + 2);
      // Only the bare name between the braces passes. "${HOME:-x}" compares as "HOME:-x" and
      // returns true, as does a brace that is not closed.
      if (close == std::string_view::npos || !is_allowed_name(s.substr(i + 2, close - i - 2))) return true;
      i = close;
    } else if ((next >= '0' && next <= '9') || next == '[' || next == '@' || next == '*' || next == '\'' ||
               (next == '"' && quote == Quote::none)) {
      // A double quote after "$" counts only outside quotes; inside them it closes the string, as
      // in "cost 5$".
      return true;
    }
  }
  return false;
}

}  // namespace zelto::local_review
