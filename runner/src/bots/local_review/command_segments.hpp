// Reading a bot's shell command without a shell: the
// simple commands it holds, those inside command substitutions included.
//
// The reader follows quotes, backslash escapes, command substitution
// (`$(…)` and backticks), arithmetic expansion, comments, the control
// operators and the redirection operators, and nothing else of bash. What
// it cannot follow it reports, and both local checks refuse such a command.
// It never fails, keeps no state and is linear in the length of the text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelto::local_review {

// Written into a segment where a command substitution was (22 characters).
inline constexpr std::string_view substitution_placeholder = "__substitution_value__";
// Written into a segment where an arithmetic expansion was (20 characters).
inline constexpr std::string_view arithmetic_placeholder = "__arithmetic_value__";

struct CommandSegments {
  // Each simple command as written (quotes and backslashes kept, white space
  // trimmed, never empty): the command's own first, in text order, then for
  // each substitution in order of appearance the segments of its body,
  // depth first.
  std::vector<std::string> segments;
  // Some quote, backtick, `$(`, `$((` or backslash escape is left open,
  // also inside a substitution. The first unclosed backtick ends the
  // reading; an unclosed `$(` is read to the end of the text.
  bool incomplete = false;
  // The text holds what the reader does not follow though bash may run
  // commands through it: a here-document (`<<`), an arithmetic command
  // (`((`), or an arithmetic expansion holding more than digits, operators,
  // parentheses and white space (bash evaluates the value of a name as an
  // expression, and `a[$(cmd)]` there runs cmd).
  bool opaque = false;

  friend bool operator==(const CommandSegments&, const CommandSegments&) = default;
};

// Where this reading follows bash rather than a plainer reading would:
// - `$((…)` is arithmetic only when the parenthesis opened second closes
//   right before the last one, as bash reads it; `$((cd x); ls)` is a
//   command substitution of `(cd x); ls`.
// - A backtick body is read as bash runs it: `\$`, `` \` `` and `\\` (and
//   `\"` inside double quotes) lose their backslash.
// - A `#` that begins a word (at the start, or after a space, tab, line
//   feed or one of `;&|()<>`, outside quotes) starts a comment that runs to
//   the line feed and is dropped.
// - `$(` inside double quotes opens a substitution whose body is read with
//   quotes of its own, as in bash.
CommandSegments split_command_segments(std::string_view command);

}  // namespace zelto::local_review
