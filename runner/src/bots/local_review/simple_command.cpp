/*
 * Finds the command a segment runs by reading its words from the front, past assignments and shell
 * keywords. A reading ends with a command, with an ending keyword, or with neither when the words
 * run out; the assigned names met on the way are kept in each case. read_segments splits each
 * segment once and stores the words beside the reading, so that checks can share both.
 */
#include "runner/src/bots/local_review/simple_command.hpp"

#include <array>

#include "runner/src/bots/local_review/shell_words.hpp"

namespace zelto::local_review {
namespace {

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

constexpr std::array<std::string_view, 9> skipped_keywords = {"!",  "if",    "then",  "else", "elif",
                                                              "do", "while", "until", "{"};
constexpr std::array<std::string_view, 7> ending_keywords = {"}", "fi", "for", "select", "case", "esac", "done"};

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& list) {
  for (std::string_view item : list) {
    if (word == item) return true;
  }
  return false;
}

}  // namespace

bool is_assignment_word(std::string_view word) {
  // Only the part before the first "=" is tested: `A=b=c` passes, while `=x`, `1A=x` and `a-b=x`
  // do not.
  const std::size_t equals = word.find('=');
  if (equals == std::string_view::npos || equals == 0) return false;
  if (word[0] >= '0' && word[0] <= '9') return false;
  for (std::size_t i = 0; i < equals; ++i) {
    if (!is_name_character(word[i])) return false;
  }
  return true;
}

SimpleCommandReading read_simple_command(std::string_view segment) {
  return read_simple_command(split_shell_words(segment));
}

SimpleCommandReading read_simple_command(const std::vector<std::string>& words) {
  SimpleCommandReading reading;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Assignments count only before the command word. In `A=1 env B=2` the name A is recorded, and
    // B=2 becomes an argument of env.
    if (is_assignment_word(word)) {
      reading.assigned_names.push_back(word.substr(0, word.find('=')));
      continue;
    }
    if (is_one_of(word, skipped_keywords)) continue;
    if (word == "time") {
      while (i + 1 < words.size() && words[i + 1].starts_with("-")) ++i;
      continue;
    }
    if (word == "function") {
      // Steps over the function's name, so that its body is read next: `function f { ls x` gives
      // the command ls.
      ++i;
      continue;
    }
    if (is_one_of(word, ending_keywords)) {
      reading.ending_keyword = word;
      return reading;
    }
    SimpleCommand command;
    const std::size_t slash = word.rfind('/');
    // `/usr/bin/sed` gives the name sed, and `word` keeps the path. A word that ends in "/" gives
    // an empty name.
    command.name = slash == std::string::npos ? word : word.substr(slash + 1);
    command.word = word;
    command.args.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
    reading.command = std::move(command);
    return reading;
  }
  return reading;
}

std::vector<ReadSegment> read_segments(const std::vector<std::string>& segments) {
  std::vector<ReadSegment> read;
  read.reserve(segments.size());
  for (const std::string& segment : segments) {
    std::vector<std::string> words = split_shell_words(segment);
    SimpleCommandReading reading = read_simple_command(words);
    // The reading holds its own copies, so the words can be moved after it is made. `text` stays a
    // view, so the caller's strings must outlive the result.
    read.push_back({segment, std::move(words), std::move(reading)});
  }
  return read;
}

bool begins_case_command(const SimpleCommandReading& reading) {
  // An empty optional compares unequal to a string, so a reading without an ending keyword gives
  // false.
  return reading.ending_keyword == "case" || reading.ending_keyword == "esac";
}

std::optional<SimpleCommand> parse_simple_command(std::string_view segment) {
  return read_simple_command(segment).command;
}

}  // namespace zelto::local_review
