#include "runner/src/state/secrets/secret_scrubbing.hpp"

#include <array>
#include <optional>

#include "base/src/json/scalar_text.hpp"
#include "base/src/text/regex.hpp"
#include "base/src/text/invalid_utf8.hpp"
#include "base/src/text/utf8.hpp"

namespace zelto::memory {
namespace {

constexpr std::string_view marker_start = "«redacted";

// The private-key blocks come first: from an armour line
// "-----BEGIN {label}PRIVATE KEY-----" to the first end line after it
// (the labels may differ), line breaks and all. Each is found as two plain
// searches, which is what a lazy pattern spanning both lines matches, but
// without rescanning the rest of the text from every unclosed armour line.
constexpr std::string_view key_begin_pattern_text = "-----BEGIN [A-Z ]*PRIVATE KEY-----";
constexpr std::string_view key_end_pattern_text = "-----END [A-Z ]*PRIVATE KEY-----";
// Then these, each match replaced whole, in this order, each pattern over
// the result of the one before.
constexpr std::array<std::string_view, 6> token_pattern_texts = {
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
  Regex key_begin;
  Regex key_end;
  std::array<Regex, 6> tokens;
  Regex key_value;
};

// The patterns are constants: one that does not compile is a broken build.
Regex compile_pattern(std::string_view text) { return Regex::compile(text).value(); }

const Patterns& patterns() {
  static const Patterns compiled{
      compile_pattern(key_begin_pattern_text),
      compile_pattern(key_end_pattern_text),
      {compile_pattern(token_pattern_texts[0]), compile_pattern(token_pattern_texts[1]),
       compile_pattern(token_pattern_texts[2]), compile_pattern(token_pattern_texts[3]),
       compile_pattern(token_pattern_texts[4]), compile_pattern(token_pattern_texts[5])},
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

// A match to replace: `hidden`, inside `whole`, becomes the marker.
struct Found {
  Regex::Span whole;
  Regex::Span hidden;
};

// One pass over `text`: `find` gives the first match at or after an offset.
// A hidden part that already begins with a marker stays. None when nothing
// changed, so that a pass without matches copies nothing.
template <class Find>
std::optional<std::string> replace_found(std::string_view text, Find find) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  for (std::size_t from = 0; from < text.size();) {
    const std::optional<Found> found = find(text, from);
    if (!found) break;
    from = found->whole.end > found->whole.begin ? found->whole.end : found->whole.end + 1;
    const std::string_view secret = text.substr(found->hidden.begin, found->hidden.end - found->hidden.begin);
    if (secret.starts_with(marker_start)) continue;
    if (!out) {
      out.emplace();
      out->reserve(text.size());
    }
    out->append(text.substr(copied, found->hidden.begin - copied));
    append_marker(*out, secret);
    copied = found->hidden.end;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

// The matches of `pattern`, hiding its group `hidden`.
auto pattern_matches(const Regex& pattern, std::size_t hidden) {
  return [&pattern, hidden](std::string_view text, std::size_t from) -> std::optional<Found> {
    const auto match = pattern.find(text, from);
    if (!match) return std::nullopt;
    return Found{*(*match)[0], *(*match)[hidden]};
  };
}

// From the first armour line at or after `from` to the first end line after
// it; none once an armour line has no end line after it, since no later one
// can have one either.
auto private_key_blocks(const Patterns& all) {
  return [&all](std::string_view text, std::size_t from) -> std::optional<Found> {
    const auto begin = all.key_begin.find(text, from);
    if (!begin) return std::nullopt;
    const auto end = all.key_end.find(text, (*begin)[0]->end);
    if (!end) return std::nullopt;
    const Regex::Span block{(*begin)[0]->begin, (*end)[0]->end};
    return Found{block, block};
  };
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  std::optional<std::string> owned;
  if (!json::is_valid_utf8(text)) owned = text::replace_invalid_utf8(text);
  std::string_view current = owned ? std::string_view(*owned) : text;
  auto apply = [&](auto find) {
    if (auto changed = replace_found(current, find)) {
      owned = std::move(*changed);
      current = *owned;
    }
  };
  const Patterns& all = patterns();
  apply(private_key_blocks(all));
  for (const Regex& token : all.tokens) apply(pattern_matches(token, 0));
  apply(pattern_matches(all.key_value, 2));
  return owned ? std::move(*owned) : std::string(text);
}

}  // namespace zelto::memory
