/*
 * Reads a cron line from the outside in: parse_cron splits it into five fields, parse_cron_field
 * splits a field at its commas and turns each piece into bits, and parse_cron_value reads one
 * number or name. The first error ends the reading and is returned as a sentence for the user. The
 * resulting bit sets are numbered by the calendar value itself, so cron_day_matches tests a day
 * with a shift and no offset.
 */
#include "runner/src/state/schedule/cron_schedule.hpp"

#include <array>
#include <bit>
#include <optional>
#include <vector>
#include <charconv>
#include <limits>

#include "base/src/text/lower_case.hpp"
#include "base/src/text/quote_text.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::schedule {
namespace {

// The order matters: a name's index is added to the field's lowest value, so "mar" is 1 + 2 = 3,
// while "tue" below is 0 + 2 = 2.
constexpr std::array<std::string_view, 12> month_names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> weekday_names = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// An optional "+" and one or more ASCII digits that fit 32 bits unsigned.
std::optional<std::uint32_t> read_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for 32 bits, such as 4294967296, ends here as unreadable rather than
  // wrapped.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Bits lo, lo + step, ... up to `last`, counted in 64 bits so that a step of
// up to 2^32 - 1 cannot wrap.
std::uint64_t stepped_bits(std::uint64_t first, std::uint64_t last, std::uint64_t step) {
  std::uint64_t bits = 0;
  // The callers keep `last` at 59 or less, so the shift stays inside 64 bits. From 5 to 23 by 6
  // sets bits 5, 11, 17 and 23.
  for (std::uint64_t v = first; v <= last; v += step) bits |= std::uint64_t{1} << v;
  return bits;
}

std::string schedule_text_error(std::string_view trimmed) {
  return "Could not read the schedule " + text::quote_text(trimmed) +
         ". Use every 30m, every 2h, every 1d, or five cron fields (minute hour day-of-month month day-of-week) "
         "like 0 9 * * 1-5.";
}

}  // namespace

Result<std::uint32_t> parse_cron_value(std::string_view text, std::uint32_t lo, std::uint32_t hi,
                                       std::span<const std::string_view> names) {
  const std::string s = text::lower_full(text::trim_unicode(text));
  // Nine bytes is the length of "september" and "wednesday", so full names pass as well as short
  // ones: "monday" starts with "mon" and gives 1.
  if (!names.empty() && s.size() <= 9) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (std::string_view(s).starts_with(names[i])) return lo + static_cast<std::uint32_t>(i);
    }
  }
  const auto value = read_unsigned(s);
  if (!value) return fail("Could not read " + text::quote_text(s) + " in the cron expression.");
  // This check also protects the shifts in parse_cron_field, which use the value as a bit number.
  if (*value < lo || *value > hi) {
    return fail(std::to_string(*value) + " is out of range (" + std::to_string(lo) + "-" + std::to_string(hi) +
                ") in the cron expression.");
  }
  return *value;
}

Result<std::uint64_t> parse_cron_field(std::string_view field, std::uint32_t lo, std::uint32_t hi,
                                       std::span<const std::string_view> names) {
  std::uint64_t bits = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = field.find(',', start);
    const std::string_view piece =
        text::trim_unicode(field.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // An empty field, a doubled comma and a trailing comma all end up here: "1," leaves an empty
    // last piece.
    if (piece.empty()) return fail("Empty entry in the cron field " + text::quote_text(field) + ".");
    std::string_view base = piece;
    std::uint64_t step = 1;
    if (const std::size_t slash = piece.find('/'); slash != std::string_view::npos) {
      base = piece.substr(0, slash);
      const auto read = read_unsigned(piece.substr(slash + 1));
      // A step of 0 must be refused, since stepped_bits would never reach its end with it. A
      // second slash also fails here, because it stays in the step's text.
      if (!read || *read == 0) return fail("Bad step in " + text::quote_text(piece) + ".");
      step = *read;
    }
    if (base == "*") {
      bits |= stepped_bits(lo, hi, step);
    } else if (const std::size_t dash = base.find('-'); dash != std::string_view::npos) {
      // Both ends go through parse_cron_value, so names work in ranges: "mon-fri" sets bits 1 to
      // 5.
      const std::uint32_t first = ZELTO_TRY(parse_cron_value(base.substr(0, dash), lo, hi, names));
      const std::uint32_t last = ZELTO_TRY(parse_cron_value(base.substr(dash + 1), lo, hi, names));
      if (first > last) return fail("The range " + text::quote_text(base) + " runs backwards.");
      bits |= stepped_bits(first, last, step);
    } else {
      const std::uint32_t value = ZELTO_TRY(parse_cron_value(base, lo, hi, names));
      // A single value with a step runs on to the top of the field: "10/15" in the minutes sets
      // 10, 25, 40 and 55. Without a step, or with "/1", it is that value alone.
      bits |= step >= 2 ? stepped_bits(value, hi, step) : std::uint64_t{1} << value;
    }
    if (comma == std::string_view::npos) return bits;
    start = comma + 1;
  }
}

Result<CronSchedule> parse_cron(std::string_view trimmed) {
  const std::vector<std::string_view> fields = text::split_unicode_white_space(trimmed);
  if (fields.size() != 5) return fail(schedule_text_error(trimmed));
  CronSchedule cron;
  cron.minutes = ZELTO_TRY(parse_cron_field(fields[0], 0, 59, {}));
  cron.hours = static_cast<std::uint32_t>(ZELTO_TRY(parse_cron_field(fields[1], 0, 23, {})));
  cron.days = static_cast<std::uint32_t>(ZELTO_TRY(parse_cron_field(fields[2], 1, 31, {})));
  cron.months = static_cast<std::uint16_t>(ZELTO_TRY(parse_cron_field(fields[3], 1, 12, month_names)));
  std::uint64_t weekdays = ZELTO_TRY(parse_cron_field(fields[4], 0, 7, weekday_names));
  if (std::popcount(cron.minutes) > 12) return fail(std::string(too_often_text));
  // Sunday may be typed as 0 or 7, but cron_day_matches asks only for bit 0, so bit 7 is moved
  // there: "5-7" becomes bits 5, 6 and 0.
  if (weekdays & (1u << 7)) weekdays = (weekdays & ~std::uint64_t{1u << 7}) | 1u;
  cron.weekdays = static_cast<std::uint8_t>(weekdays);
  cron.day_restricted = fields[2] != "*";
  cron.weekday_restricted = fields[4] != "*";
  for (const std::string_view f : fields) {
    if (!cron.text.empty()) cron.text += ' ';
    cron.text += f;
  }
  return cron;
}

bool cron_day_matches(const CronSchedule& cron, unsigned day, unsigned month, unsigned weekday) {
  if (!(cron.months >> month & 1u)) return false;
  const bool day_in = cron.days >> day & 1u;
  const bool weekday_in = cron.weekdays >> weekday & 1u;
  // With both day fields restricted, either one is enough: "0 9 13 * 5" matches every 13th and
  // every Friday. The month must match in any case.
  if (cron.day_restricted && cron.weekday_restricted) return day_in || weekday_in;
  if (cron.day_restricted) return day_in;
  if (cron.weekday_restricted) return weekday_in;
  return true;
}

}  // namespace zelto::schedule
