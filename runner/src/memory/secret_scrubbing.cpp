#include "runner/src/memory/secret_scrubbing.hpp"

#include <array>
#include <optional>

#include "base/src/json/scalar_text.hpp"
#include "base/src/text/regex.hpp"
#include "base/src/text/utf8.hpp"

namespace zelto::memory {
namespace {

constexpr std::string_view marker_start = "«redacted";

// Matches are replaced whole, in this order, each pattern over the result of
// the one before.
constexpr std::array<std::string_view, 7> token_pattern_texts = {
    R"(-----BEGIN [A-Z ]*PRIVATE KEY-----[\s\S]*?-----END [A-Z ]*PRIVATE KEY-----)",
    R"(\bsk-[A-Za-z0-9_-]{16,})",
    R"(\bAKIA[0-9A-Z]{16}\b)",
    R"(\bgh[pousr]_[A-Za-z0-9]{20,})",
    R"(\bxox[baprs]-[A-Za-z0-9-]{10,})",
    R"((?i)\bbearer\s+[A-Za-z0-9._~+/=-]{16,})",
    R"(\beyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,})",
};
// Group 1 (the key, its separator and an opening quote) stays; group 2, the
// value, is replaced.
constexpr std::string_view key_value_pattern_text =
    R"((?i)\b((?:api[_-]?key|secret(?:[_-]?key)?|access[_-]?token|auth[_-]?token|token|password|passwd|pwd)\s*[:=]\s*["']?)([^\s"',;]{6,}))";

struct Patterns {
  std::array<Regex, 7> tokens;
  Regex key_value;
};

// The patterns are constants: one that does not compile is a broken build.
// A private key with its armour runs to many kilobytes, so the limits are
// well above what any real block needs.
Regex compile_pattern(std::string_view text) {
  return Regex::compile(text, RegexOptions{.match_limit = 50'000'000, .depth_limit = 100'000}).value();
}

const Patterns& patterns() {
  static const Patterns compiled{
      {compile_pattern(token_pattern_texts[0]), compile_pattern(token_pattern_texts[1]),
       compile_pattern(token_pattern_texts[2]), compile_pattern(token_pattern_texts[3]),
       compile_pattern(token_pattern_texts[4]), compile_pattern(token_pattern_texts[5]),
       compile_pattern(token_pattern_texts[6])},
      compile_pattern(key_value_pattern_text)};
  return compiled;
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

void append_marker(std::string& out, std::string_view hidden) {
  out += marker_start;
  out += ' ';
  out += std::to_string(character_count(hidden));
  out += " chars»";
}

// Every invalid byte as U+FFFD, so that the patterns and the character
// counts see one well-formed text.
std::string well_formed(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t at = 0; at < text.size();) {
    const text::Utf8Char c = text::decode_utf8_at(text, at);
    if (c.valid) {
      out.append(text.substr(at, c.length));
    } else {
      text::append_utf8(out, text::replacement_character);
    }
    at += c.length;
  }
  return out;
}

// One pass of `pattern` over text[0, searched): each match's group `hidden`
// is replaced by its marker, unless it already begins with one. None when
// nothing changed, so that a pass without matches copies nothing.
std::optional<std::string> replace_matches(std::string_view text, std::size_t searched, const Regex& pattern,
                                           std::size_t hidden) {
  const std::string_view subject = text.substr(0, searched);
  std::optional<std::string> out;
  std::size_t copied = 0;
  for (std::size_t from = 0; from < subject.size();) {
    const auto match = pattern.find(subject, from);
    if (!match) break;
    const Regex::Span whole = *(*match)[0];
    from = whole.end > whole.begin ? whole.end : whole.end + 1;
    const Regex::Span value = *(*match)[hidden];
    const std::string_view secret = text.substr(value.begin, value.end - value.begin);
    if (secret.starts_with(marker_start)) continue;
    if (!out) {
      out.emplace();
      out->reserve(text.size());
    }
    out->append(text.substr(copied, value.begin - copied));
    append_marker(*out, secret);
    copied = value.end;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

// A private-key block ends in an "-----END" line, so none starts after the
// last one: searching only up to it keeps a text of many unclosed armour
// lines from being rescanned to its end for each of them.
std::size_t private_key_search_end(std::string_view text) {
  const std::size_t last_end = text.rfind("-----END");
  if (last_end == std::string_view::npos) return 0;
  const std::size_t line_end = text.find('\n', last_end);
  return line_end == std::string_view::npos ? text.size() : line_end;
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  std::optional<std::string> owned;
  if (!json::is_valid_utf8(text)) owned = well_formed(text);
  std::string_view current = owned ? std::string_view(*owned) : text;
  auto apply = [&](std::size_t searched, const Regex& pattern, std::size_t hidden) {
    if (auto changed = replace_matches(current, searched, pattern, hidden)) {
      owned = std::move(*changed);
      current = *owned;
    }
  };
  const Patterns& all = patterns();
  apply(private_key_search_end(current), all.tokens[0], 0);
  for (std::size_t i = 1; i < all.tokens.size(); ++i) apply(current.size(), all.tokens[i], 0);
  apply(current.size(), all.key_value, 2);
  return owned ? std::move(*owned) : std::string(text);
}

}  // namespace zelto::memory
