/*
 * Splits the argument text of a command into words and fills a template's "$" forms from such
 * words. Both are single passes from left to right: the splitter carries the open quote as its
 * state, the substituter an index that each form moves past its own end. Malformed input raises no
 * error; it stays as written, falls back to a default range or gives nothing.
 */
#include "agent/src/harness/command_args.hpp"

#include <charconv>
#include <cstdint>
#include <optional>

namespace zelto::agent {
namespace {

std::string join(std::span<const std::string> args) {
  std::string joined;
  for (const std::string& arg : args) {
    if (&arg != args.data()) joined += ' ';
    joined += arg;
  }
  return joined;
}

// An unsigned decimal number with an optional leading "+"; none when the
// text is empty, holds anything else, or does not fit in 64 bits.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The arguments a "${@:...}" form selects, from its inner text.
std::string slice(std::string_view inner, std::span<const std::string> args) {
  const std::size_t colon = inner.find(':');
  const std::uint64_t count = args.size();
  const std::uint64_t start = parse_count(inner.substr(0, colon)).value_or(0);
  // The 1-based start becomes a 0-based index capped at the argument count, which keeps subspan in
  // range. A start of 0, or one that does not parse, selects from the first argument.
  const std::uint64_t index = std::min(start == 0 ? 0 : start - 1, count);
  std::uint64_t end = count;
  if (colon != std::string_view::npos) {
    if (const auto length = parse_count(inner.substr(colon + 1))) {
      // Comparing with what is left avoids an overflow in index + length. With three arguments
      // "${@:2:1}" has index 1 and end 2, the second argument alone; "${@:2:9}" ends at 3.
      end = *length > count - index ? count : index + *length;
    }
  }
  return join(args.subspan(index, end - index));
}

}  // namespace

std::vector<std::string> split_command_args(std::string_view text) {
  std::vector<std::string> args;
  std::string word;
  char quote = 0;
  for (const char c : text) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == ' ' || c == '\t') {
      if (!word.empty()) args.push_back(std::move(word));
      word.clear();
    } else if (c == '"' || c == '\'') {
      // A quote does not end the word, so a"b c"d is the single argument ab cd.
      quote = c;
    } else {
      word += c;
    }
  }
  if (!word.empty()) args.push_back(std::move(word));
  return args;
}

std::string substitute_args(std::string_view template_text, std::span<const std::string> args) {
  std::string out;
  out.reserve(template_text.size());
  std::size_t i = 0;
  while (i < template_text.size()) {
    const char c = template_text[i];
    if (c != '$') {
      out += c;
      ++i;
      continue;
    }
    const std::string_view rest = template_text.substr(i + 1);
    if (rest.starts_with("ARGUMENTS")) {
      out += join(args);
      i += 10;
    } else if (rest.starts_with('@')) {
      out += join(args);
      i += 2;
    } else if (rest.starts_with("{@:")) {
      const std::size_t close = rest.find('}');
      if (close == std::string_view::npos) {
        out += '$';
        ++i;
        continue;
      }
      out += slice(rest.substr(3, close - 3), args);
      // One for the "$", close for the text before the brace, one for the brace: "${@:2}" has
      // close 4 and moves 6.
      i += 1 + close + 1;
    } else {
      std::size_t digits = 0;
      while (digits < rest.size() && is_digit(rest[digits])) ++digits;
      if (digits == 0) {
        out += '$';
        ++i;
        continue;
      }
      const auto value = parse_count(rest.substr(0, digits));
      // All the digits form one number, so "$12" with three arguments gives nothing, not the first
      // argument and a 2.
      if (value && *value >= 1 && *value <= args.size()) out += args[*value - 1];
      i += 1 + digits;
    }
  }
  return out;
}

}  // namespace zelto::agent
