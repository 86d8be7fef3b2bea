// The one walk over bash's quoting that the segment checks share, so that
// they cannot disagree on what is quoted: a backslash escapes the next
// character (inside double quotes too), single quotes hide everything up to
// the next single quote, double quotes open and close, and an unterminated
// quote runs to the end of the segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelto::local_review {

enum class Quoting : std::uint8_t { none, double_quote };

// Calls `visit(segment, i, quoting)` for each character bash reads outside
// single quotes that is neither escaped, nor a backslash that escapes, nor
// a quote that opens or closes. The visitor answers whether to go on; it
// may move `i` to the last character it read itself, and the walk goes on
// after it. Returns false when the visitor stopped it.
template <class Visit>
bool walk_shell_quoting(std::string_view segment, Visit&& visit) {
  enum class State : std::uint8_t { none, single, double_quote } state = State::none;
  bool escape = false;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    const char c = segment[i];
    if (escape) {
      escape = false;
      continue;
    }
    if (state == State::single) {
      if (c == '\'') state = State::none;
      continue;
    }
    if (c == '\\') {
      escape = true;
      continue;
    }
    if (c == '"') {
      state = state == State::double_quote ? State::none : State::double_quote;
      continue;
    }
    if (c == '\'' && state == State::none) {
      state = State::single;
      continue;
    }
    if (!visit(segment, i, state == State::double_quote ? Quoting::double_quote : Quoting::none)) return false;
  }
  return true;
}

}  // namespace zelto::local_review
