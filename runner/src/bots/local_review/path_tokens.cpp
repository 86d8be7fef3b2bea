/*
 * Cuts a command word into the pieces a program could read as a path, then tells where each piece
 * points. path_tokens has blank_urls replace the URLs first, so that their slashes are not taken
 * for paths, then splits what is left and adds the longer readings of the word. read_token_path
 * sorts one token by its beginning, using the folders in TokenBases. It works on text alone and
 * leaves "..", links and globs in `rest` for its caller.
 */
#include "runner/src/bots/local_review/path_tokens.hpp"

#include <cstdio>

#include "base/src/text/ascii_case.hpp"
#include "base/src/text/regex.hpp"
#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::local_review {
namespace {

// Each White_Space code point is spelled as a \x{...} escape inside the negated class, so a URL
// also ends at white space outside ASCII.
std::string url_pattern_text() {
  std::string excluded;
  for (char32_t c : text::unicode_white_space) {
    char code[16];
    std::snprintf(code, sizeof code, "\\x{%X}", static_cast<unsigned>(c));
    excluded.append(code);
  }
  return "[A-Za-z][A-Za-z0-9+.\\-]*://[^" + excluded + ",;'\"<>()]*";
}

const Regex& url_pattern() {
  // The text is fixed, so compiling it does not fail.
  static const Regex pattern = *Regex::compile(url_pattern_text());
  return pattern;
}

bool is_token_separator(char c) {
  switch (c) {
    case '"': case '&': case '\'': case '(': case ')': case ',': case ':': case ';': case '<': case '=':
    case '>': case '@': case '|':
      return true;
    default:
      return false;
  }
}

std::string_view strip_leading(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  return text;
}

}  // namespace

std::optional<std::string> blank_urls(std::string_view word) {
  // Every match holds "://"; most words hold none and need no search.
  if (word.find("://") == std::string_view::npos) return std::string(word);
  std::string out;
  std::size_t at = 0;
  while (at < word.size()) {
    const auto groups = url_pattern().captures(word.substr(at));
    if (!groups || !(*groups)[0]) break;
    const std::string_view match = *(*groups)[0];
    // The search ran on the remaining text, but the match is a view into `word`, so the distance
    // between the data pointers is its offset in the whole word.
    const std::size_t begin = static_cast<std::size_t>(match.data() - word.data());
    const std::string_view scheme = match.substr(0, match.find("://"));
    if (text::equal_ignoring_ascii_case(scheme, "file")) return std::nullopt;
    out.append(word.substr(at, begin - at));
    out.push_back(' ');
    // A match holds at least "://", so `at` moves forward in each round.
    at = begin + match.size();
  }
  out.append(word.substr(at));
  return out;
}

std::optional<std::vector<std::string>> path_tokens(std::string_view word) {
  const std::optional<std::string> blanked = blank_urls(word);
  if (!blanked) return std::nullopt;
  std::vector<std::string> tokens;
  std::string token;
  const std::string_view s = *blanked;
  std::size_t i = 0;
  while (i < s.size()) {
    const text::Utf8Char c = text::decode_utf8_at(s, i);
    // Separators are tested only on one-byte characters, so a longer UTF-8 character is never
    // split in the middle.
    const bool cut = (c.valid && text::is_unicode_white_space(c.code_point)) ||
                     (c.length == 1 && is_token_separator(s[i]));
    if (cut) {
      if (!token.empty()) tokens.push_back(std::move(token));
      // A moved-from string has no specified value, so it is emptied before the next token.
      token.clear();
    } else {
      token.append(s.substr(i, c.length));
    }
    i += c.length;
  }
  if (!token.empty()) tokens.push_back(std::move(token));
  // Bash cuts a word only at its blanks, and a program reads an option's
  // value right after its letter or "=": each such reading is a token too.
  auto add = [&](std::string_view extra) {
    if (extra.empty()) return;
    for (const std::string& known : tokens) {
      if (known == extra) return;
    }
    tokens.emplace_back(extra);
  };
  // Only a word that blank_urls left unchanged gets these readings. "--out=a:b" is cut into
  // "--out", "a" and "b", and then gains the whole word and "a:b".
  if (*blanked == word) {
    add(word);
    if (word.size() > 2 && word[0] == '-' && word[1] != '-') add(word.substr(2));
    if (const std::size_t equals = word.find('='); equals != std::string_view::npos) add(word.substr(equals + 1));
  }
  return tokens;
}

TokenPath read_token_path(std::string_view token, const TokenBases& bases) {
  using Kind = TokenPath::Kind;
  // For "-f../x" this reads "/x"; the relative value "../x" arrives as a separate token, which
  // path_tokens adds.
  if (token.starts_with("-")) {
    const std::size_t from = token.find_first_of("/~", 1);
    if (from == std::string_view::npos) return {};
    token = token.substr(from);
  }
  auto based_on = [&](const std::optional<std::string>& folder, std::string_view rest) -> TokenPath {
    if (!folder) return {Kind::unreadable, {}, {}};
    // The slashes go so that `rest` stays relative to the folder: "$HOME//x" gives the rest "x".
    return {Kind::based, *folder, std::string(strip_leading(rest, '/'))};
  };
  if (token == "~" || token.starts_with("~/")) return based_on(bases.home, strip_leading(token, '~'));
  for (std::string_view prefix : {std::string_view("${HOME}"), std::string_view("$HOME")}) {
    if (token.starts_with(prefix)) return based_on(bases.home, token.substr(prefix.size()));
  }
  if (bases.read_zelto_home) {
    for (std::string_view prefix : {std::string_view("${ZELTO_HOME}"), std::string_view("$ZELTO_HOME")}) {
      if (token.starts_with(prefix)) return based_on(bases.zelto_home, token.substr(prefix.size()));
    }
  }
  if (token.starts_with("~")) return {Kind::unreadable, {}, {}};
  if (bases.other_dollar_fails && token.find('$') != std::string_view::npos) return {Kind::unreadable, {}, {}};
  if (token.starts_with("/")) return {Kind::based, "/", std::string(strip_leading(token, '/'))};
  return {Kind::relative, {}, std::string(token)};
}

}  // namespace zelto::local_review
