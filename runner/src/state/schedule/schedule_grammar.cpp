/*
 * Sorts the typed text by how it begins: "every " or "@" leads to parse_interval, anything else to
 * parse_cron. An interval is lowered, stripped of white space and turned into seconds, then held
 * against the shortest and longest allowed. The result carries either the seconds or the cron
 * text, never both.
 */
#include "runner/src/state/schedule/schedule_grammar.hpp"

#include <charconv>
#include <limits>
#include <optional>
#include <string>

#include "base/src/text/lower_case.hpp"
#include "base/src/text/quote_text.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/state/schedule/cron_schedule.hpp"

namespace zelto::schedule {
namespace {

struct Unit {
  std::string_view word;
  std::int64_t seconds;
};
constexpr Unit units[] = {
    {"m", 60},      {"min", 60},     {"mins", 60},     {"minute", 60}, {"minutes", 60}, {"h", 3600},
    {"hr", 3600},   {"hrs", 3600},   {"hour", 3600},   {"hours", 3600}, {"d", 86400},   {"day", 86400},
    {"days", 86400},
};

// Joining the words lets "2 hours" and "2hours" read alike.
std::string without_white_space(std::string_view text) {
  std::string out;
  for (const std::string_view word : text::split_unicode_white_space(text)) out += word;
  return out;
}

// Seconds of a compact interval ("30m", "2hours", "daily"); none when it
// does not read. A count times its unit saturates instead of wrapping.
std::optional<std::int64_t> interval_seconds(std::string_view c) {
  if (c == "day" || c == "daily") return 86400;
  if (c == "hour" || c == "hourly") return 3600;
  if (c == "minute") return 60;
  std::size_t digits = 0;
  while (digits < c.size() && c[digits] >= '0' && c[digits] <= '9') ++digits;
  // A unit without a count reads only if it is one of the words above, so "@daily" works and
  // "every h" does not.
  if (digits == 0) return std::nullopt;
  std::int64_t count = 0;
  const auto [end, error] = std::from_chars(c.data(), c.data() + digits, count);
  if (error != std::errc() || end != c.data() + digits) return std::nullopt;
  const std::string_view unit = c.substr(digits);
  for (const Unit& u : units) {
    if (u.word != unit) continue;
    std::int64_t seconds = 0;
    // The saturated value is above longest_interval, so parse_interval answers that the interval
    // is too long instead of calling it unreadable.
    if (__builtin_mul_overflow(count, u.seconds, &seconds)) return std::numeric_limits<std::int64_t>::max();
    return seconds;
  }
  return std::nullopt;
}

Result<roster::Schedule> parse_interval(std::string_view rest) {
  const std::string_view r = text::trim_unicode(rest);
  const auto seconds = interval_seconds(without_white_space(r));
  if (!seconds) {
    return fail("Could not read the interval " + text::quote_text(r) + ". Use every 30m, every 2h, or every 1d.");
  }
  // Both limits are themselves allowed: "5m" is 300 and passes, "4m" is 240 and is refused, as is
  // "minute" with its 60.
  if (*seconds < shortest_interval) return fail(std::string(too_often_text));
  if (*seconds > longest_interval) return fail(std::string(too_long_text));
  return roster::Schedule{*seconds, {}};
}

}  // namespace

Result<roster::Schedule> parse_schedule(std::string_view text) {
  const std::string_view trimmed = text::trim_unicode(text);
  if (trimmed.empty()) return fail(std::string(empty_schedule_text));
  const std::string lower = text::lower_full(trimmed);
  const std::string_view lowered(lower);
  if (lowered.starts_with("every ")) return parse_interval(lowered.substr(6));
  if (lowered.starts_with('@')) return parse_interval(lowered.substr(1));
  // Cron gets the text before lowering, so the stored schedule keeps names as typed, such as
  // "MON-FRI".
  CronSchedule cron = ZELTO_TRY(parse_cron(trimmed));
  return roster::Schedule{std::nullopt, std::move(cron.text)};
}

}  // namespace zelto::schedule
