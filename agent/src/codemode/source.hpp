// The options line a script may start with:
//   // @options: {"max_output_tokens": 1000, "timeout_ms": 5000}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto::codemode {

struct ScriptOptions {
  // The JavaScript that runs. Without an options line it is the whole text;
  // with one it starts at that line's line feed, so every later line keeps
  // its number in stacks.
  std::string source;
  std::optional<std::uint64_t> max_output_tokens;
  std::optional<std::uint64_t> timeout_ms;  // 1 to 2,147,483,647
};

inline constexpr std::string_view kEmptySourceMessage =
    "Expected JavaScript source text (non-empty). Provide JS only, optionally with a first line "
    "`// @options: {\"max_output_tokens\": 1000}`.";
inline constexpr std::string_view kOptionsWithoutSourceMessage =
    "The @options line must be followed by JavaScript source on the next lines";
inline constexpr std::string_view kOptionsNotJsonMessage =
    "@options must be valid JSON with supported fields `max_output_tokens` and `timeout_ms`: ";
inline constexpr std::string_view kOptionsNotObjectMessage =
    "@options must be a JSON object with supported fields `max_output_tokens` and `timeout_ms`";
inline constexpr std::string_view kOptionsUnknownKeyMessage =
    "@options only supports `max_output_tokens` and `timeout_ms`; got `";
inline constexpr std::string_view kMaxOutputTokensMessage =
    "@options field `max_output_tokens` must be a non-negative integer";
inline constexpr std::string_view kTimeoutMessage =
    "@options field `timeout_ms` must be a positive integer up to 2147483647";

// Checks that the text holds a script, splits off an options line (a first
// line starting, after leading white space, with "// @options:") and reads
// it. Only the first fault is reported; with a fault nothing is returned.
Result<ScriptOptions> parse_script_options(std::string_view text);

}  // namespace zelto::codemode
