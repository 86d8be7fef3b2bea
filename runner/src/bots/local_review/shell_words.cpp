#include "runner/src/bots/local_review/shell_words.hpp"

#include <cstdint>

namespace zelto::local_review {
namespace {

bool is_escapable_in_double_quotes(char c) { return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n'; }

}  // namespace

std::vector<std::string> split_shell_words(std::string_view segment) {
  // Byte by byte: every character that matters here is ASCII, and no byte
  // of a longer UTF-8 character is, so such a character is copied whole.
  enum class Quote : std::uint8_t { none, single, double_quote };
  std::vector<std::string> words;
  std::string word;
  Quote quote = Quote::none;
  bool escape = false;
  std::size_t i = 0;
  while (i < segment.size()) {
    const char c = segment[i++];
    if (escape) {
      word.push_back(c);
      escape = false;
      continue;
    }
    if (quote == Quote::single) {
      if (c == '\'') {
        quote = Quote::none;
      } else {
        word.push_back(c);
      }
      continue;
    }
    if (c == '\\') {
      if (i < segment.size() && segment[i] == '\n') {
        ++i;  // a line continuation
      } else if (quote == Quote::double_quote && (i >= segment.size() || !is_escapable_in_double_quotes(segment[i]))) {
        word.push_back(c);  // bash keeps it: "\a" is two characters
      } else {
        escape = true;
      }
      continue;
    }
    if (quote == Quote::double_quote) {
      if (c == '"') {
        quote = Quote::none;
      } else {
        word.push_back(c);
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else if (c == '"') {
      quote = Quote::double_quote;
    } else if (c == '\'') {
      quote = Quote::single;
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace zelto::local_review
