// The small text formatters that a bot's turn shares between its system
// prompt, its notes and the local API: snippets, reply times, counts and
// name lists.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelto::turn {

// The words of `text` joined by single spaces; past `n` characters (Unicode
// scalar values) the first `n`, trailing white space removed, then "…".
std::string compact_snippet(std::string_view text, std::size_t n);

// The text without its trailing Unicode white space.
std::string_view trim_trailing_white_space(std::string_view text);

// The text's first line, trimmed; none when that is empty. Past `n`
// characters the first `n` followed by "…" (nothing trimmed after the cut).
std::optional<std::string> first_line_snippet(std::string_view text, std::size_t n);

// Local time of `t` against the local day of `now`: "today HH:MM",
// "yesterday HH:MM", or "YYYY-MM-DD HH:MM" more than a day before midnight.
std::string describe_reply_time(std::int64_t t, std::int64_t now);

// "999", "12k" (whole thousands, rounded down), "1.2M" (one decimal).
std::string format_count_short(std::uint64_t n);

// "a", "a and b", "a, b, and c"; "" for none.
std::string join_with_and(std::span<const std::string> names);

// The daily-log line of a turn: `said "{reply}"`, `used {tools}` and
// "the turn failed", those that apply, joined " · "; none when none does.
std::optional<std::string> summarize_turn(std::string_view reply, std::span<const std::string> tools, bool failed);

}  // namespace zelto::turn
