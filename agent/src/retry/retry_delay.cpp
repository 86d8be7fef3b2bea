/*
 * Decides whether a rejected response deserves another attempt, and turns a server's header or a
 * jittered back-off into whole milliseconds. Header text passes a strict number grammar into a
 * double, is compared with the cap in that form, and is converted to an integer only afterwards.
 * Infinity and NaN survive the parsing, so the conversions go through two rounding helpers that
 * give a defined count for both.
 */
#include "agent/src/retry/retry_delay.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/src/base/random.hpp"
#include "base/src/text/ascii_case.hpp"

namespace zelto::agent {
namespace {

constexpr std::uint64_t kMaxMs = std::numeric_limits<std::uint64_t>::max();

// Header values count only when made of visible ASCII and tabs.
bool is_visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 32 && byte <= 126) || byte == '\t';
  });
}

// A missing, unprintable or non-numeric value comes out as nullopt alike, which lets
// retry_after_delay move on to its next source.
std::optional<double> header_number(const http::ResponseHead& response, std::string_view name) {
  const auto value = response.header(name);
  if (!value || !is_visible_ascii(*value)) return std::nullopt;
  return parse_header_number(*value);
}

std::size_t skip_digits(std::string_view text, std::size_t at) {
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  return at;
}

// The power of ten of a number's first significant digit, plus one: positive
// for a value of at least 1. `integer_end` ends the digits before the point.
// Only asked for numbers out of a double's range, so zero never comes here.
long decimal_order(std::string_view number, std::size_t integer_end) {
  // Starts at the count of integer digits and drops one for each leading zero on either side of
  // the point: "0.001" gives 1 - 3 = -2.
  long order = static_cast<long>(integer_end);
  for (const char c : number) {
    if (c == 'e' || c == 'E') break;
    if (c == '.') continue;
    if (c != '0') break;
    --order;
  }
  if (const auto e = number.find_first_of("eE"); e != std::string_view::npos) {
    std::string_view exponent = number.substr(e + 1);
    const bool negative = exponent.starts_with('-');
    if (exponent.starts_with('-') || exponent.starts_with('+')) exponent.remove_prefix(1);
    long value = 0;
    // The digits saturate at a billion, so a long exponent cannot grow without bound; the caller
    // needs only the sign of the order.
    for (const char c : exponent) value = std::min(value * 10 + (c - '0'), 1'000'000'000L);
    order += negative ? -value : value;
  }
  return order;
}

// ceil(x) as a whole count, saturating.
std::uint64_t whole_up(double x) {
  const double up = std::ceil(x);
  // The negated test also catches NaN, whose conversion to an integer is undefined.
  if (!(up > 0)) return 0;
  // The literal is 2^64. The largest 64-bit count has no exact double and would round up to this
  // value, so >= is needed.
  if (up >= 18446744073709551616.0) return kMaxMs;
  return static_cast<std::uint64_t>(up);
}

// max(D, 0) truncated; NaN gives 0.
std::uint64_t whole_down(double x) {
  if (!(x > 0)) return 0;
  if (x >= 18446744073709551616.0) return kMaxMs;
  return static_cast<std::uint64_t>(x);
}

}  // namespace

bool should_retry_response(const http::ResponseHead& response) {
  if (const auto value = response.header("x-should-retry"); value && is_visible_ascii(*value)) {
    if (*value == "true") return true;
    if (*value == "false") return false;
  }
  // Any other header text, "True" included, leaves the choice to the status.
  const auto status = response.status;
  return status == 408 || status == 409 || status == 429 || (status >= 500 && status <= 599);
}

Result<RetryDelay> retry_after_delay(const http::ResponseHead& response, std::int32_t attempt,
                                     std::uint64_t max_delay_ms) {
  std::optional<double> server_ms = header_number(response, "retry-after-ms");
  // A number in the first header wins even when it is 0 or negative. A "retry-after" of 1.5
  // becomes 1500 ms.
  if (!server_ms) {
    if (const auto seconds = header_number(response, "retry-after")) server_ms = *seconds * 1000.0;
  }
  if (!server_ms) return backoff_delay(attempt);
  const double requested = *server_ms;
  // Infinity is refused under a cap and saturates without one. NaN compares false, passes, and
  // becomes a wait of 0.
  if (max_delay_ms != 0 && requested > static_cast<double>(max_delay_ms)) {
    // Both figures are rounded up to seconds: 60500 ms against a cap of 60000 reads "61s" and
    // "60s".
    return fail(fmt::format("Server requested {}s retry delay (max: {}s)", whole_up(requested / 1000.0),
                            max_delay_ms / 1000 + (max_delay_ms % 1000 != 0 ? 1 : 0)));
  }
  return RetryDelay(whole_down(requested));
}

RetryDelay backoff_delay(std::int32_t attempt) { return backoff_delay(attempt, random_unit()); }

RetryDelay backoff_delay(std::int32_t attempt, double u) {
  // From attempt 4 on the base stays at 8 s. Attempt 2 with u = 0.5 gives 2000 × 0.875 = 1750 ms.
  const double base_seconds = std::min(std::ldexp(0.5, attempt), 8.0);
  return RetryDelay(whole_down(base_seconds * 1000.0 * (1.0 - 0.25 * u)));
}

std::optional<double> parse_header_number(std::string_view value) {
  const auto first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  // A non-blank character is known to exist here, so the second search succeeds and front() below
  // has something to read.
  value = value.substr(first, value.find_last_not_of(" \t") - first + 1);

  bool negative = false;
  if (value.front() == '+' || value.front() == '-') {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  double magnitude = 0;
  if (text::equal_ignoring_ascii_case(value, "inf") || text::equal_ignoring_ascii_case(value, "infinity")) {
    magnitude = std::numeric_limits<double>::infinity();
  } else if (text::equal_ignoring_ascii_case(value, "nan")) {
    magnitude = std::numeric_limits<double>::quiet_NaN();
  } else {
    // digits [. digits] [e [sign] digits], with a digit before or after the point
    const std::size_t integer_end = skip_digits(value, 0);
    std::size_t at = integer_end;
    std::size_t fraction_digits = 0;
    if (at < value.size() && value[at] == '.') {
      const std::size_t fraction_end = skip_digits(value, at + 1);
      fraction_digits = fraction_end - at - 1;
      at = fraction_end;
    }
    // Turns away a lone sign or point as well as text that starts with a letter.
    if (integer_end == 0 && fraction_digits == 0) return std::nullopt;
    if (at < value.size() && (value[at] == 'e' || value[at] == 'E')) {
      std::size_t exponent = at + 1;
      if (exponent < value.size() && (value[exponent] == '+' || value[exponent] == '-')) ++exponent;
      const std::size_t exponent_end = skip_digits(value, exponent);
      if (exponent_end == exponent) return std::nullopt;
      at = exponent_end;
    }
    // Leftover characters reject the whole value, such as the second point in "1.2.3".
    if (at != value.size()) return std::nullopt;
    // from_chars takes this whole grammar except a leading "+", removed above.
    const auto result = std::from_chars(value.data(), value.data() + value.size(), magnitude);
    // from_chars reports too large and too small with the same code and leaves `magnitude` unset,
    // so the order decides: "1e999" has order 1000 and gives infinity, "1e-999" has -998 and gives
    // 0.
    if (result.ec == std::errc::result_out_of_range) {
      magnitude = decimal_order(value, integer_end) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc() || result.ptr != value.data() + value.size()) {
      return std::nullopt;
    }
  }
  return negative ? -magnitude : magnitude;
}

std::string format_delay(RetryDelay delay) {
  const std::uint64_t ms = delay.count();
  if (ms < 1000) return fmt::format("{}ms", ms);
  std::string text = fmt::format("{}", ms / 1000);
  if (const std::uint64_t rest = ms % 1000; rest != 0) {
    // Padding to three digits keeps the place value: 1050 ms has the rest "050", is cut to "05"
    // and reads "1.05s". The rest is not 0, so a digit remains.
    std::string fraction = fmt::format("{:03}", rest);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += '.' + fraction;
  }
  return text + 's';
}

}  // namespace zelto::agent

