/*
 * Turns dates, times of day and short phrases such as "yesterday" or "3d" into timestamps in the
 * local time zone. local_fields parses the text into a std::tm, and mktime does the calendar work,
 * carrying fields beyond their usual range into the next larger one. LocalDay converts its date
 * once and then answers times of that day by plain addition, going back to mktime when the day has
 * a change of offset or the time is not in the strict form.
 */
#include "runner/src/bots/memory/local_time.hpp"

#include <charconv>
#include <climits>
#include <ctime>
#include <string>
#include <type_traits>

#include "base/src/text/lower_case.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/bots/memory/memory_listing.hpp"

namespace zelto::memory {
namespace {

constexpr Timestamp seconds_per_day = 86400;

// A decimal integer with an optional sign ("+" only when unsigned), the
// whole text and nothing else.
template <class Integer>
std::optional<Integer> parse_decimal(std::string_view text) {
  // from_chars accepts no "+", so it is removed here. The digit test below then refuses "+-5", an
  // empty text, and "-5" for an unsigned type.
  std::size_t sign = 0;
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  } else if (std::is_signed_v<Integer> && text.starts_with('-')) {
    sign = 1;
  }
  if (text.size() <= sign || text[sign] < '0' || text[sign] > '9') return std::nullopt;
  Integer value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Stopping before the end means other characters follow, as in "12a"; a value too large for the
  // type sets the error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A field of `struct tm`, when the value fits one.
std::optional<int> tm_field(std::int64_t value) {
  if (value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<Timestamp> from_local(std::tm fields) {
  // A negative value lets mktime work out whether daylight saving time applies at that date.
  fields.tm_isdst = -1;
  const std::time_t t = std::mktime(&fields);
  // mktime reports failure as -1, which is also the second before 1970 began; all negative results
  // are refused.
  if (t < 0) return std::nullopt;
  return static_cast<Timestamp>(t);
}


// The broken-down local time of a date and time text, before conversion.
std::optional<std::tm> local_fields(std::string_view date, std::optional<std::string_view> time) {
  // A leading "-" is taken as the first separator, which leaves an empty year that parse_decimal
  // refuses.
  const std::size_t first = date.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = date.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto year = parse_decimal<std::int32_t>(date.substr(0, first));
  const auto month = parse_decimal<std::uint32_t>(date.substr(first + 1, second - first - 1));
  const auto day = parse_decimal<std::uint32_t>(date.substr(second + 1));
  if (!year || !month || !day) return std::nullopt;
  std::uint32_t hour = 0, minute = 0;
  if (time) {
    const std::size_t colon = time->find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto h = parse_decimal<std::uint32_t>(time->substr(0, colon));
    const auto m = parse_decimal<std::uint32_t>(time->substr(colon + 1));
    if (!h || !m) return std::nullopt;
    hour = *h;
    minute = *m;
  }
  // std::tm counts years from 1900 and months from 0, so 2024-03 gives 124 and 2. Widening first
  // makes month 0 become -1 instead of wrapping as an unsigned number.
  const auto tm_year = tm_field(std::int64_t{*year} - 1900);
  const auto tm_mon = tm_field(std::int64_t{*month} - 1);
  const auto tm_mday = tm_field(*day), tm_hour = tm_field(hour), tm_min = tm_field(minute);
  if (!tm_year || !tm_mon || !tm_mday || !tm_hour || !tm_min) return std::nullopt;
  std::tm fields{};
  fields.tm_year = *tm_year;
  fields.tm_mon = *tm_mon;
  fields.tm_mday = *tm_mday;
  fields.tm_hour = *tm_hour;
  fields.tm_min = *tm_min;
  return fields;
}

// Two ASCII digits as a number, or -1.
int two_digits(std::string_view text) {
  if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return -1;
  return (text[0] - '0') * 10 + (text[1] - '0');
}

}  // namespace

std::optional<Timestamp> local_timestamp(std::string_view date, std::optional<std::string_view> time) {
  const auto fields = local_fields(date, time);
  if (!fields) return std::nullopt;
  return from_local(*fields);
}

// Each early return leaves `steady_` and whatever was not yet computed at their initial values;
// `at` then depends on local_timestamp.
LocalDay::LocalDay(std::string_view date) : date_(date) {
  auto fields = local_fields(date, std::nullopt);
  if (!fields) return;
  // mktime writes the adjusted fields and the offset into its argument, so each midnight gets its
  // own copy, and the test at the end reads both.
  std::tm start = *fields;
  start.tm_isdst = -1;
  const std::time_t midnight = std::mktime(&start);
  if (midnight < 0) return;
  midnight_ = static_cast<Timestamp>(midnight);
  // Adding one to INT_MAX would overflow a signed int, which is undefined.
  if (fields->tm_mday == INT_MAX) return;
  std::tm next = *fields;
  // The day may pass the month's end: mktime reads January 32 as February 1.
  ++next.tm_mday;
  next.tm_isdst = -1;
  // When clocks move by an hour within the day, the midnights lie 82800 or 90000 seconds apart
  // instead of 86400.
  const std::time_t next_midnight = std::mktime(&next);
  // Both midnights exist as written and the offset is the same at both: no
  // change of offset falls inside the day.
  steady_ = next_midnight - midnight == seconds_per_day && start.tm_gmtoff == next.tm_gmtoff &&
            start.tm_hour == 0 && next.tm_hour == 0;
}

std::optional<Timestamp> LocalDay::at(std::string_view time) const {
  // `steady_` is set only after `midnight_`, so the dereference below has a value. "09:30" adds
  // 32400 + 1800 seconds; "9:30" and "24:00" go through local_timestamp instead.
  if (steady_ && time.size() == 5 && time[2] == ':') {
    const int hour = two_digits(time.substr(0, 2)), minute = two_digits(time.substr(3, 2));
    if (hour >= 0 && hour < 24 && minute >= 0 && minute < 60) return *midnight_ + hour * 3600 + minute * 60;
  }
  return local_timestamp(date_, time);
}

Timestamp start_of_local_day(Timestamp t) {
  const std::time_t when = static_cast<std::time_t>(t);
  std::tm fields{};
  if (::localtime_r(&when, &fields) == nullptr) return t;
  fields.tm_hour = 0;
  fields.tm_min = 0;
  fields.tm_sec = 0;
  // The offset at midnight can differ from the one at `t`, so the flag localtime_r filled in is
  // not kept.
  fields.tm_isdst = -1;
  return static_cast<Timestamp>(std::mktime(&fields));
}

std::optional<Timestamp> parse_recall_time(std::string_view text, Timestamp now) {
  const std::string word = text::lower_full(text::trim_unicode(text));
  if (word == "today") return start_of_local_day(now);
  if (word == "yesterday") return start_of_local_day(now - seconds_per_day);
  // back() needs a character, so an empty word skips the unit test.
  if (!word.empty()) {
    Timestamp unit = 0;
    switch (word.back()) {
      case 'h': unit = 3600; break;
      case 'd': unit = seconds_per_day; break;
      case 'w': unit = 7 * seconds_per_day; break;
      default: break;
    }
    // A word that ends in a unit letter is settled here: "2w" goes back 1209600 seconds, and "xd"
    // gives none without being tried as a date.
    if (unit != 0) {
      const auto count = parse_decimal<std::int64_t>(std::string_view(word).substr(0, word.size() - 1));
      if (!count) return std::nullopt;
      Timestamp back = 0, at = 0;
      // A count whose product or difference does not fit gives none instead of a wrapped time.
      if (__builtin_mul_overflow(*count, unit, &back) || __builtin_sub_overflow(now, back, &at)) return std::nullopt;
      return at;
    }
  }
  // With no time given, hour and minute stay 0, so a date means its local midnight.
  if (is_date_name(word)) return local_timestamp(word);
  return std::nullopt;
}

}  // namespace zelto::memory
