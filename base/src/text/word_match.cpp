/*
 * Looks for query words in a text by plain substring search, so the word "art" is found inside
 * "party" and neither word order nor word boundaries count.
 */
#include "base/src/text/word_match.hpp"

#include <algorithm>

#include "base/src/text/lower_case.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::text {

bool holds_all_words(std::string_view lowered, std::span<const std::string> words) {
  return std::all_of(words.begin(), words.end(),
                     [&](const std::string& word) { return lowered.find(word) != std::string_view::npos; });
}

std::vector<std::string> lowered_query_words(std::string_view query) {
  std::vector<std::string> words;
  for (std::string_view piece : split_unicode_white_space(query)) {
    // An empty word is a substring of every text and would test nothing.
    if (!piece.empty()) words.push_back(lower_full(piece));
  }
  return words;
}

}  // namespace zelto::text
