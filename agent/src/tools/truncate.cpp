#include "agent/src/tools/truncate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "base/src/json/record.hpp"
#include "base/src/text/utf8.hpp"
#include "agent/src/files/utf8_lossy.hpp"

// Only truncation_to_json writes the record, so its table stays here, out
// of the widely included header.
namespace zelto::json {
template <>
inline constexpr auto fields<tools::TruncatedBy> = enumeration(
    "TruncatedBy", choice(tools::TruncatedBy::Lines, "lines"), choice(tools::TruncatedBy::Bytes, "bytes"));

template <>
inline constexpr auto fields<tools::TruncationResult> =
    record("TruncationResult", field("content", &tools::TruncationResult::content),
           field("truncated", &tools::TruncationResult::truncated),
           field("truncated_by", &tools::TruncationResult::truncated_by, null_when_absent),
           field("total_lines", &tools::TruncationResult::total_lines),
           field("total_bytes", &tools::TruncationResult::total_bytes),
           field("output_lines", &tools::TruncationResult::output_lines),
           field("output_bytes", &tools::TruncationResult::output_bytes),
           field("last_line_partial", &tools::TruncationResult::last_line_partial),
           field("first_line_exceeds_limit", &tools::TruncationResult::first_line_exceeds_limit),
           field("max_lines", &tools::TruncationResult::max_lines),
           field("max_bytes", &tools::TruncationResult::max_bytes));
}  // namespace zelto::json

namespace zelto::tools {
namespace {

// The common start of both cuts: the text back whole when it fits both
// limits (`truncated` false), else a cut with its counts and limits filled in.
TruncationResult start_cut(std::string_view text, TruncationOptions options) {
  TruncationResult result;
  result.max_lines = options.max_lines.value_or(kDefaultMaxLines);
  result.max_bytes = options.max_bytes.value_or(kDefaultMaxBytes);
  result.total_lines = count_lines(text);
  result.total_bytes = text.size();
  if (result.total_lines <= result.max_lines && result.total_bytes <= result.max_bytes) {
    result.content = std::string(text);
    result.output_lines = result.total_lines;
    result.output_bytes = result.total_bytes;
  } else {
    result.truncated = true;
  }
  return result;
}

// The end of the text's lines: a final "\n" belongs to no line.
std::size_t lines_end(std::string_view text) {
  return !text.empty() && text.back() == '\n' ? text.size() - 1 : text.size();
}

}  // namespace

std::uint64_t count_lines(std::string_view text) {
  if (text.empty()) return 0;
  const auto newlines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return text.back() == '\n' ? newlines : newlines + 1;
}

TruncationResult truncate_head(std::string_view text, TruncationOptions options) {
  TruncationResult result = start_cut(text, options);
  if (!result.truncated) return result;
  const std::uint64_t lines = result.total_lines;
  const std::size_t end = lines_end(text);
  const std::size_t first_end = std::min(text.find('\n'), end);
  if (first_end > result.max_bytes) {
    result.truncated_by = TruncatedBy::Bytes;
    result.first_line_exceeds_limit = true;
    return result;
  }
  // Kept lines are a prefix of the text: [0, kept).
  std::size_t kept = 0;
  std::uint64_t taken = 0;
  bool by_bytes = false;
  std::size_t start = 0;
  while (taken < lines) {
    if (taken == result.max_lines) break;
    std::size_t line_end = text.find('\n', start);
    if (line_end == std::string_view::npos || line_end > end) line_end = end;
    const std::size_t size_with = line_end;  // bytes of the prefix ending with this line
    if (size_with > result.max_bytes) {
      by_bytes = true;
      break;
    }
    kept = line_end;
    ++taken;
    start = line_end + 1;
  }
  result.content = std::string(text.substr(0, kept));
  result.output_lines = taken;
  result.output_bytes = kept;
  result.truncated_by = by_bytes ? TruncatedBy::Bytes : TruncatedBy::Lines;
  return result;
}

TruncationResult truncate_tail(std::string_view text, TruncationOptions options) {
  TruncationResult result = start_cut(text, options);
  if (!result.truncated) return result;
  const std::uint64_t lines = result.total_lines;
  const std::size_t end = lines_end(text);
  // Kept lines are a slice of the text: [kept_start, end).
  std::size_t kept_start = end;
  std::uint64_t taken = 0;
  bool stopped_by_bytes = false;
  while (taken < lines) {
    if (taken == result.max_lines) break;
    // The line ending at `line_end` starts after the previous "\n".
    const std::size_t line_end = taken == 0 ? end : kept_start - 1;
    const std::size_t previous_newline = line_end == 0 ? std::string_view::npos : text.rfind('\n', line_end - 1);
    const std::size_t line_start = previous_newline == std::string_view::npos ? 0 : previous_newline + 1;
    const std::size_t size_with = end - line_start;  // the slice with this line added
    if (size_with <= result.max_bytes) {
      kept_start = line_start;
      ++taken;
      continue;
    }
    stopped_by_bytes = true;
    if (taken == 0) {
      // The last line alone is too long: keep its end, from a character start.
      std::size_t from = end - static_cast<std::size_t>(result.max_bytes);
      while (from < end && is_utf8_continuation(static_cast<unsigned char>(text[from]))) ++from;
      kept_start = from;
      taken = 1;
      result.last_line_partial = true;
    }
    break;
  }
  result.content = std::string(text.substr(kept_start, end - kept_start));
  result.output_lines = taken;
  result.output_bytes = result.content.size();
  result.truncated_by = stopped_by_bytes && (taken < result.max_lines || result.output_bytes > result.max_bytes)
                            ? TruncatedBy::Bytes
                            : TruncatedBy::Lines;
  return result;
}

std::pair<std::string, bool> truncate_line(std::string_view text, std::size_t max_chars) {
  const std::size_t kept = text::utf8_prefix_length(text, max_chars);
  if (kept == text.size()) return {std::string(text), false};
  std::string out(text.substr(0, kept));
  out += "... [truncated]";
  return {std::move(out), true};
}

json::Value truncation_to_json(const TruncationResult& result) { return json::to_value(result); }

std::string format_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{}B", bytes);
  if (bytes < 1048576) return fmt::format("{:.1f}KB", static_cast<double>(bytes) / 1024.0);
  return fmt::format("{:.1f}MB", static_cast<double>(bytes) / 1048576.0);
}

}  // namespace zelto::tools
