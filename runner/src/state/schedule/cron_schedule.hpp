// Five cron fields (minute, hour, day of month, month, day of week) read
// into bit sets, matched against local calendar time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto::schedule {

struct CronSchedule {
  std::string text;             // the five fields as typed, joined by single spaces
  std::uint64_t minutes = 0;    // bits 0..59
  std::uint32_t hours = 0;      // bits 0..23
  std::uint32_t days = 0;       // bits 1..31
  std::uint16_t months = 0;     // bits 1..12
  bool day_restricted = false;  // the day-of-month field is not exactly "*"
  bool weekday_restricted = false;
  std::uint8_t weekdays = 0;    // bits 0..6, Sunday is 0 (a 7 reads as Sunday)
  friend bool operator==(const CronSchedule&, const CronSchedule&) = default;
};

inline constexpr std::string_view too_often_text = "That runs too often. A routine runs at most every five minutes.";

// Text that already had its surrounding white space trimmed, split at runs
// of white space; exactly five fields, at most twelve minutes an hour.
Result<CronSchedule> parse_cron(std::string_view trimmed);

// One field's values as bits: comma-separated pieces of "*", a value, or a
// range "a-b", each with an optional "/step". `names` are the words that
// stand for lo, lo + 1, ... (matched by prefix of at most 9 bytes).
Result<std::uint64_t> parse_cron_field(std::string_view field, std::uint32_t lo, std::uint32_t hi,
                                       std::span<const std::string_view> names);
Result<std::uint32_t> parse_cron_value(std::string_view text, std::uint32_t lo, std::uint32_t hi,
                                       std::span<const std::string_view> names);

// Whether a local calendar day matches the day-of-month, month and
// day-of-week fields (weekday 0 is Sunday).
bool cron_day_matches(const CronSchedule& cron, unsigned day, unsigned month, unsigned weekday);

}  // namespace zelto::schedule
