#include "base/src/text/secret_scrubbing.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/src/json/scalar_text.hpp"
#include "base/src/text/regex.hpp"
#include "base/src/text/invalid_utf8.hpp"
#include "base/src/text/secret_triggers.hpp"
#include "base/src/text/utf8.hpp"

namespace zelto::text {
namespace {

constexpr std::string_view marker_start = "«redacted";

// The private-key blocks come first: from an armour line
// "-----BEGIN {label}PRIVATE KEY-----" (or "… PRIVATE KEY BLOCK-----", as
// PGP writes it) to the first end line after it (the labels may differ),
// line breaks and all. Each is found as two plain searches, which is what a
// lazy pattern spanning both lines matches, but without rescanning the rest
// of the text from every unclosed armour line. A block cut off before its
// end line still hides its armour body.
constexpr std::string_view key_begin_pattern_text = "-----BEGIN [A-Z ]*PRIVATE KEY(?: BLOCK)?-----";
constexpr std::string_view key_end_pattern_text = "-----END [A-Z ]*PRIVATE KEY(?: BLOCK)?-----";
// Then these, each match replaced whole, in this order, each pattern over
// the result of the one before.
constexpr std::array<std::string_view, 7> token_pattern_texts = {
    R"(\bsk-[A-Za-z0-9_-]{16,})",
    R"(\bAKIA[0-9A-Z]{16}\b)",
    R"(\bgh[pousr]_[A-Za-z0-9]{20,})",
    R"(\bgithub_pat_[A-Za-z0-9_]{22,})",
    R"(\bxox[baprs]-[A-Za-z0-9-]{10,})",
    R"((?i)\bbearer\s+[A-Za-z0-9._~+/=-]{16,})",
    R"(\beyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,})",
};
// Group 1 (the name, which may carry prefixes such as "DB_" or "AWS_", or
// for a password any letters before it as in "PGPASSWORD", a
// closing quote of a JSON member name, the separator) stays; the value is
// replaced: groups 2 and 3 inside double or single quotes (so it may hold
// spaces, "," or ";"), else group 4, up to white space or a quote, less a
// trailing ",", ";" or closing bracket.
constexpr std::string_view key_value_pattern_text =
    R"re((?i)\b((?:[a-z0-9]+[_.-])*(?:api[_-]?key|secret(?:[_-]?access)?(?:[_-]?key)?|private[_-]?key|access[_-]?token|auth[_-]?token|token|[a-z0-9]*pass(?:word|wd)|pwd)["']?\s*[:=]\s*)(?:"((?:[^"\\\r\n]|\\.){6,})"|'([^'\r\n]{6,})'|["']?((?=[^\s"']{6})[^\s"']*[^\s"',;)}\]])))re";
constexpr std::size_t key_value_groups = 4;
// What each of token_pattern_texts needs in the text (secret_triggers.hpp).
constexpr std::array<std::uint32_t, token_pattern_texts.size()> token_triggers = {
    sk_key, aws_key_id, github_token, github_pat, slack_token, bearer, json_web_token};

struct Patterns {
  Regex key_begin;
  Regex key_end;
  std::array<Regex, token_pattern_texts.size()> tokens;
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

// The matches of the key-value pattern, hiding whichever value group took
// part.
auto key_values(const Regex& pattern) {
  return [&pattern](std::string_view text, std::size_t from) -> std::optional<Found> {
    const auto match = pattern.find(text, from);
    if (!match) return std::nullopt;
    for (std::size_t group = 2; group <= key_value_groups; ++group) {
      if ((*match)[group]) return Found{*(*match)[0], *(*match)[group]};
    }
    return std::nullopt;
  };
}

bool is_armour_body_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

// A "Name: value" header line inside armour ("Proc-Type: 4,ENCRYPTED").
bool is_armour_header(std::string_view line) {
  const std::size_t colon = line.find(": ");
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (char c : line.substr(0, colon)) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')) return false;
  }
  return true;
}

bool is_blank_byte(char c) { return c == ' ' || c == '\t'; }

// The end of an armour body joined onto the armour line (as a one-line
// note holds it): the base64 words after it, the first at least as long as
// a key's line usually is, up to the first shorter one (a body's last line)
// or a word that is not base64; none when no such first word follows.
std::optional<std::size_t> joined_armour_body_end(std::string_view text, std::size_t from) {
  constexpr std::size_t body_word_bytes = 16;
  std::optional<std::size_t> end;
  std::size_t at = from;
  for (;;) {
    while (at < text.size() && is_blank_byte(text[at])) ++at;
    std::size_t stop = at;
    while (stop < text.size() && is_armour_body_byte(text[stop])) ++stop;
    const bool word = stop > at && (stop == text.size() || is_blank_byte(text[stop]) || text[stop] == '\r' ||
                                    text[stop] == '\n');
    if (!word || (!end && stop - at < body_word_bytes)) return end;
    end = stop;
    if (stop - at < body_word_bytes) return end;
    at = stop;
  }
}

// The end of the armour body that follows the armour line ending at
// `from`: its base64 lines, with the header and blank lines between them,
// or its words joined onto the same line; none when no base64 follows.
std::optional<std::size_t> armour_body_end(std::string_view text, std::size_t from) {
  if (from < text.size() && is_blank_byte(text[from])) return joined_armour_body_end(text, from);
  std::optional<std::size_t> end;
  std::size_t at = from;
  if (at < text.size() && text[at] == '\r') ++at;
  if (at >= text.size() || text[at] != '\n') return std::nullopt;
  while (at < text.size() && text[at] == '\n') {
    const std::size_t start = at + 1;
    std::size_t stop = text.find('\n', start);
    if (stop == std::string_view::npos) stop = text.size();
    std::string_view line = text.substr(start, stop - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty() && std::all_of(line.begin(), line.end(), is_armour_body_byte)) {
      end = start + line.size();
    } else if (!line.empty() && !is_armour_header(line)) {
      break;
    }
    at = stop;
  }
  return end;
}

// From the first armour line at or after `from` to the first end line after
// it. Once an armour line has no end line after it, no later one can have
// one either: each such block then ends with its armour body.
auto private_key_blocks(const Patterns& all) {
  return [&all, unclosed = false](std::string_view text, std::size_t from) mutable -> std::optional<Found> {
    for (;;) {
      const auto begin = all.key_begin.find(text, from);
      if (!begin) return std::nullopt;
      if (!unclosed) {
        if (const auto end = all.key_end.find(text, (*begin)[0]->end)) {
          const Regex::Span block{(*begin)[0]->begin, (*end)[0]->end};
          return Found{block, block};
        }
        unclosed = true;
      }
      if (const auto body_end = armour_body_end(text, (*begin)[0]->end)) {
        const Regex::Span block{(*begin)[0]->begin, *body_end};
        return Found{block, block};
      }
      from = (*begin)[0]->end;
    }
  };
}

// The occurrences of one known value.
auto known_value_matches(std::string_view value) {
  return [value](std::string_view text, std::size_t from) -> std::optional<Found> {
    const std::size_t at = text.find(value, from);
    if (at == std::string_view::npos) return std::nullopt;
    const Regex::Span span{at, at + value.size()};
    return Found{span, span};
  };
}

}  // namespace

std::string redact_secrets(std::string_view text, std::span<const std::string> known_values) {
  std::vector<std::string_view> values;
  for (const std::string& value : known_values) {
    if (value.size() >= shortest_known_secret) values.push_back(value);
  }
  if (values.empty()) return redact_secrets(text);
  std::sort(values.begin(), values.end(), [](std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::optional<std::string> owned;
  std::string_view current = text;
  for (const std::string_view value : values) {
    if (auto changed = replace_found(current, known_value_matches(value))) {
      owned = std::move(*changed);
      current = *owned;
    }
  }
  return redact_secrets(current);
}

std::string redact_secrets(std::string_view text) {
  std::optional<std::string> owned;
  if (!json::is_valid_utf8(text)) owned = text::replace_invalid_utf8(text);
  std::string_view current = owned ? std::string_view(*owned) : text;
  // Each pattern runs only when the text it would see holds what its
  // matches need; after a change the text is looked over again, unless
  // every later pattern is to run anyway.
  constexpr std::uint32_t every_trigger = (named_value << 1) - 1;
  std::uint32_t triggers = secret_triggers(current);
  auto apply = [&](std::uint32_t trigger, auto find) {
    if ((triggers & trigger) == 0) return;
    if (auto changed = replace_found(current, find)) {
      owned = std::move(*changed);
      current = *owned;
      const std::uint32_t later = every_trigger & ~((trigger << 1) - 1);
      if ((triggers & later) != later) triggers = secret_triggers(current);
    }
  };
  const Patterns& all = patterns();
  apply(private_key_armour, private_key_blocks(all));
  for (std::size_t i = 0; i < all.tokens.size(); ++i) apply(token_triggers[i], pattern_matches(all.tokens[i], 0));
  apply(named_value, key_values(all.key_value));
  return owned ? std::move(*owned) : std::string(text);
}

}  // namespace zelto::text
