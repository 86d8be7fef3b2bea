// Cutting tool output to a budget of lines and bytes, and the record that
// tells the tool and the user interface what was cut.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/src/json/value.hpp"

namespace zelto::tools {

inline constexpr std::uint64_t kDefaultMaxLines = 2000;
inline constexpr std::uint64_t kDefaultMaxBytes = 51200;

struct TruncationOptions {
  std::optional<std::uint64_t> max_lines;  // 2000 when absent
  std::optional<std::uint64_t> max_bytes;  // 51200 when absent
};

enum class TruncatedBy : std::uint8_t { Lines = 0, Bytes = 1 };

struct TruncationResult {
  std::string content;
  bool truncated = false;
  std::optional<TruncatedBy> truncated_by;
  std::uint64_t total_lines = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t output_lines = 0;
  std::uint64_t output_bytes = 0;
  bool last_line_partial = false;
  bool first_line_exceeds_limit = false;
  std::uint64_t max_lines = kDefaultMaxLines;
  std::uint64_t max_bytes = kDefaultMaxBytes;

  friend bool operator==(const TruncationResult&, const TruncationResult&) = default;
};

// A text is split at every "\n"; a final "\n" starts no further line, so
// "a\nb\n" has 2 lines and "" has none.
std::uint64_t count_lines(std::string_view text);

// Keeps whole lines from the start. Untouched input comes back whole, its
// final "\n" included; a cut never carries a final "\n".
TruncationResult truncate_head(std::string_view text, TruncationOptions options = {});

// Keeps whole lines from the end; a last line longer than the byte limit
// keeps its end, starting at a character boundary.
TruncationResult truncate_tail(std::string_view text, TruncationOptions options = {});

// At most `max_chars` characters (Unicode scalar values; an invalid byte
// counts as one): a longer text keeps that many and gains "... [truncated]".
// The flag tells whether it was cut.
std::pair<std::string, bool> truncate_line(std::string_view text, std::size_t max_chars);

// The JSON object of the record: its eleven fields by name, `truncated_by`
// as "lines", "bytes" or null.
json::Value truncation_to_json(const TruncationResult& result);

// "512B", "50.0KB", "1.5MB": one decimal place, rounded as printf rounds.
std::string format_size(std::uint64_t bytes);

}  // namespace zelto::tools
