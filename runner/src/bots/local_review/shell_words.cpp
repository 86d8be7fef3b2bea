#include "runner/src/bots/local_review/shell_words.hpp"

#include <cstdint>

#include "base/src/text/utf8.hpp"

namespace zelto::local_review {
namespace {

bool is_escapable_in_double_quotes(char c) { return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n'; }

}  // namespace

std::vector<std::string> split_shell_words(std::string_view segment) {
  enum class Quote : std::uint8_t { none, single, double_quote };
  std::vector<std::string> words;
  std::string word;
  Quote quote = Quote::none;
  bool escape = false;
  std::size_t i = 0;
  while (i < segment.size()) {
    const text::Utf8Char c = text::decode_utf8_at(segment, i);
    const std::string_view bytes = segment.substr(i, c.length);
    i += c.length;
    if (escape) {
      word.append(bytes);
      escape = false;
      continue;
    }
    if (quote == Quote::single) {
      if (bytes == "'") {
        quote = Quote::none;
      } else {
        word.append(bytes);
      }
      continue;
    }
    if (bytes == "\\") {
      if (i < segment.size() && segment[i] == '\n') {
        ++i;  // a line continuation
      } else if (quote == Quote::double_quote && (i >= segment.size() || !is_escapable_in_double_quotes(segment[i]))) {
        word.append(bytes);  // bash keeps it: "\a" is two characters
      } else {
        escape = true;
      }
      continue;
    }
    if (quote == Quote::double_quote) {
      if (bytes == "\"") {
        quote = Quote::none;
      } else {
        word.append(bytes);
      }
      continue;
    }
    if (bytes == " " || bytes == "\t" || bytes == "\n") {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else if (bytes == "\"") {
      quote = Quote::double_quote;
    } else if (bytes == "'") {
      quote = Quote::single;
    } else {
      word.append(bytes);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace zelto::local_review
