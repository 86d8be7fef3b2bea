/*
 * Formats replies, reply times, counts and names as short strings, keeping no state between calls.
 * summarize_turn gets its quote from compact_snippet, which joins the words, cuts at a character
 * count and has trim_trailing_white_space tidy the cut. Limits count characters while the cuts are
 * byte offsets, so lengths go through the UTF-8 helpers to keep a character from being split.
 */
#include "runner/src/bots/turn/turn_texts.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/bots/memory/local_time.hpp"
#include "runner/src/bots/runner_tools/local_clock_text.hpp"

namespace zelto::turn {
namespace {

constexpr std::string_view ellipsis = "\u2026";
constexpr std::int64_t seconds_per_day = 86400;

}  // namespace

std::string_view trim_trailing_white_space(std::string_view text) {
  std::size_t end = text.size();
  // Walks back one character at a time. UTF-8 continuation bytes have the form 10xxxxxx, so the
  // inner loop steps over them to the lead byte: U+3000 is E3 80 80, and from the last 80 `start`
  // moves back two bytes to E3.
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const text::Utf8Char c = text::decode_utf8_at(text, start);
    // Malformed bytes end the trimming and stay in the text.
    if (!c.valid || start + c.length != end || !text::is_unicode_white_space(c.code_point)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string compact_snippet(std::string_view text, std::size_t n) {
  std::string joined;
  for (std::string_view word : text::split_unicode_white_space(text)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  const std::size_t cut = text::utf8_prefix_length(joined, n);
  if (cut == joined.size()) return joined;
  // The cut can fall just after a joining space: "ab cd" with n = 3 leaves "ab ", which becomes
  // "ab…".
  std::string out(trim_trailing_white_space(std::string_view(joined).substr(0, cut)));
  out += ellipsis;
  return out;
}

std::optional<std::string> first_line_snippet(std::string_view text, std::size_t n) {
  const std::string_view line = text::trim_unicode(text.substr(0, text.find('\n')));
  if (line.empty()) return std::nullopt;
  return text::truncate_chars_with_ellipsis(line, n);
}

std::string describe_reply_time(std::int64_t t, std::int64_t now) {
  const std::int64_t midnight = memory::start_of_local_day(now);
  const runner_tools::LocalDateAndTime local = runner_tools::local_date_and_time(t);
  if (t >= midnight) return "today " + local.time;
  // Exactly 86400 seconds before midnight still counts as yesterday.
  if (midnight - t > seconds_per_day) return local.date + " " + local.time;
  return "yesterday " + local.time;
}

std::string format_count_short(std::uint64_t n) {
  if (n < 1000) return std::to_string(n);
  if (n < 1000000) return fmt::format("{}k", n / 1000);
  // Rounds to the nearest tenth, while the branch above drops the remainder: 1999 gives "1k",
  // 1260000 gives "1.3M".
  return fmt::format("{:.1f}M", static_cast<double>(n) / 1000000.0);
}

std::string join_with_and(std::span<const std::string> names) {
  switch (names.size()) {
    case 0: return {};
    case 1: return names[0];
    case 2: return names[0] + " and " + names[1];
    default: break;
  }
  std::string out;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    out += names[i];
    out += ", ";
  }
  out += "and ";
  out += names.back();
  return out;
}

std::optional<std::string> summarize_turn(std::string_view reply, std::span<const std::string> tools, bool failed) {
  std::string out;
  const auto add = [&out](std::string_view part) {
    if (!out.empty()) out += " \u00b7 ";
    out += part;
  };
  const std::string_view trimmed = text::trim_unicode(reply);
  if (!trimmed.empty()) add(fmt::format("said \"{}\"", compact_snippet(trimmed, 160)));
  if (!tools.empty()) add(fmt::format("used {}", fmt::join(tools, ", ")));
  if (failed) add("the turn failed");
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace zelto::turn
