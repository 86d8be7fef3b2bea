// One segment read as a command name with arguments
// (`parse_simple_command`).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::local_review {

struct SimpleCommand {
  // The command word's part after its last "/" (all of it when it holds
  // none), in its exact case, as the file system finds it; only "/"
  // separates.
  std::string name;
  // The words after the command word, as split_shell_words gives them.
  std::vector<std::string> args;
  // The command word itself, as split_shell_words gives it.
  std::string word;

  friend bool operator==(const SimpleCommand&, const SimpleCommand&) = default;
};

struct SimpleCommandReading {
  // The names of the assignments (`NAME=value`) read before the command
  // word or the end, in order.
  std::vector<std::string> assigned_names;
  std::optional<SimpleCommand> command;
  // The keyword that ended the reading without a command, when one did.
  std::optional<std::string> ending_keyword;
};

// Whether the segment begins a `case` command (or ends one): its patterns'
// ")" are read by neither check, so such a text is refused.
bool begins_case_command(const SimpleCommandReading& reading);

// Reads the words from the front: assignments are skipped; so are "!",
// "if", "then", "else", "elif", "do", "while", "until" and "{" (a brace
// group's commands are commands), "time" with the words after it that
// begin with "-", and "function" with the name after it; "}", "fi", "for",
// "select", "case", "esac" and "done" end the reading with no command. Any
// other word is the command word.
SimpleCommandReading read_simple_command(std::string_view segment);

// The same over words split_shell_words gave.
SimpleCommandReading read_simple_command(const std::vector<std::string>& words);

// One segment read once, for the checks that look at it several ways.
struct ReadSegment {
  std::string_view text;  // the segment as written
  std::vector<std::string> words;
  SimpleCommandReading reading;
};

// Each segment's words and command; the views point into `segments`.
std::vector<ReadSegment> read_segments(const std::vector<std::string>& segments);

// The command of read_simple_command; none when the segment holds only
// assignments and keywords.
std::optional<SimpleCommand> parse_simple_command(std::string_view segment);

// Whether the word is an assignment: "=" after one or more ASCII letters,
// digits or "_", the first not a digit.
bool is_assignment_word(std::string_view word);

}  // namespace zelto::local_review
