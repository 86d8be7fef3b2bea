/*
 * Picks a suggestion in two passes: the first candidate the word begins, else the one with the
 * smallest edit distance under a limit set by the word's length.
 */
#include "cli/src/command_line/closest_word.hpp"

#include <algorithm>

namespace zelto::cli {
namespace {

std::size_t edit_distance(std::string_view from, std::string_view to) {
  std::vector<std::size_t> row(to.size() + 1);
  for (std::size_t column = 0; column <= to.size(); ++column) row[column] = column;
  for (std::size_t line = 1; line <= from.size(); ++line) {
    // One row serves the whole table: diagonal keeps the value of the previous line that the loop
    // is about to overwrite.
    std::size_t diagonal = row[0];
    row[0] = line;
    for (std::size_t column = 1; column <= to.size(); ++column) {
      const std::size_t above = row[column];
      const std::size_t changed = diagonal + (from[line - 1] == to[column - 1] ? 0 : 1);
      row[column] = std::min({above + 1, row[column - 1] + 1, changed});
      diagonal = above;
    }
  }
  return row[to.size()];
}

}  // namespace

std::optional<std::string> closest_word(std::string_view word, const std::vector<std::string>& candidates) {
  if (word.empty()) return std::nullopt;
  for (const std::string& candidate : candidates) {
    if (candidate.starts_with(word)) return candidate;
  }
  std::optional<std::string> best;
  // One above the limit, since the test below is strict: five letters allow two edits, one letter
  // allows one.
  std::size_t best_distance = std::max<std::size_t>(1, word.size() / 2) + 1;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = edit_distance(word, candidate);
    if (distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace zelto::cli
