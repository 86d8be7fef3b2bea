#include "base/src/text/secret_triggers.hpp"

#include <array>

#include "base/src/text/ascii_case.hpp"

namespace zelto::text {
namespace {

// The bytes at which a trigger is decided, each a rare byte of its literal
// (the rest is compared around it); every other byte is passed over with
// one table look-up.
constexpr std::array<bool, 256> interesting_bytes = [] {
  std::array<bool, 256> table{};
  for (const unsigned char byte : std::string_view("-K_bBJ:=")) table[byte] = true;
  return table;
}();

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_non_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

bool has_at(std::string_view text, std::size_t at, std::string_view literal) {
  return text.substr(at, literal.size()) == literal;
}

bool has_at_any_case(std::string_view text, std::size_t at, std::string_view lower_literal) {
  if (text.size() - at < lower_literal.size()) return false;
  for (std::size_t i = 0; i < lower_literal.size(); ++i) {
    if (ascii_lower(text[at + i]) != lower_literal[i]) return false;
  }
  return true;
}

// Whether `literal` ends just before `at`.
bool has_before(std::string_view text, std::size_t at, std::string_view literal) {
  return at >= literal.size() && text.substr(at - literal.size(), literal.size()) == literal;
}

bool has_one_of_at(std::string_view text, std::size_t at, std::string_view choices) {
  return at < text.size() && choices.find(text[at]) != std::string_view::npos;
}

// Whether the separator at `at` could follow a credential's name: looking
// back over white space and one quote, the text ends with one of the
// names' last words. A non-ASCII byte on the way (Unicode white space, or
// the Kelvin sign and long s that fold to "k" and "s") counts as a yes.
bool could_follow_a_name(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end > 0 && is_ascii_space(text[end - 1])) --end;
  if (end > 0 && (text[end - 1] == '"' || text[end - 1] == '\'')) --end;
  constexpr std::string_view last_words[] = {"key", "secret", "access", "token", "password", "passwd", "pwd"};
  // Longer than any last word with its folding letters in two bytes each.
  constexpr std::size_t longest = 12;
  const std::size_t from = end > longest ? end - longest : 0;
  for (std::size_t i = from; i < at; ++i) {
    if (is_non_ascii(text[i])) return true;
  }
  for (const std::string_view word : last_words) {
    if (end >= word.size() && has_at_any_case(text, end - word.size(), word)) return true;
  }
  return false;
}

}  // namespace

std::uint32_t secret_triggers(std::string_view text) {
  std::uint32_t found = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (!interesting_bytes[static_cast<unsigned char>(c)]) continue;
    switch (c) {
      case '-':
        if (has_at(text, at, "-----BEGIN ")) found |= private_key_armour;
        if (has_before(text, at, "sk")) found |= sk_key;
        if (at >= 4 && has_before(text, at - 1, "xox") && has_one_of_at(text, at - 1, "baprs")) found |= slack_token;
        break;
      case 'K':
        if (has_before(text, at, "A") && has_at(text, at + 1, "IA")) found |= aws_key_id;
        break;
      case '_':
        if (at >= 3 && has_before(text, at - 1, "gh") && has_one_of_at(text, at - 1, "pousr")) found |= github_token;
        if (has_before(text, at, "github") && has_at(text, at + 1, "pat_")) found |= github_pat;
        break;
      case 'b':
      case 'B':
        if (has_at_any_case(text, at, "bearer")) found |= bearer;
        break;
      case 'J':
        if (has_before(text, at, "ey")) found |= json_web_token;
        break;
      case ':':
      case '=':
        if ((found & named_value) == 0 && could_follow_a_name(text, at)) found |= named_value;
        break;
      default:
        break;
    }
  }
  return found;
}

}  // namespace zelto::text
