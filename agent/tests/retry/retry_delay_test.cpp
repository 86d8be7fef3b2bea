/*
 * Checks the decisions behind a retry one at a time: whether a response is retried, how long to
 * wait before it, how header numbers are read and how a delay is written in the log. A wait comes
 * from the response's headers when they hold a usable number, else from a back-off with a random
 * part, which is why some results are checked against a range. A requested wait above the cap
 * comes back as an error with its own text.
 */
#include "agent/src/retry/retry_delay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zelto::agent {
namespace {

http::ResponseHead response(std::uint16_t status, http::ResponseHeaders headers = {}) {
  return {status, std::move(headers)};
}

// Without a usable header the status decides: 408, 409, 429 and 500 to 599 retry, the other
// statuses here do not. The x-should-retry header overrides this in both directions, but just with
// the exact lower-case values "true" and "false".
TEST(RetryDelay, WhichResponsesRetry) {
  struct Case {
    std::uint16_t status;
    http::ResponseHeaders headers;
    bool retry;
  } cases[] = {
      {408, {}, true},
      {409, {}, true},
      {429, {}, true},
      {500, {}, true},
      {503, {}, true},
      {599, {}, true},
      {400, {}, false},
      {401, {}, false},
      {403, {}, false},
      {404, {}, false},
      {413, {}, false},
      {499, {}, false},
      {600, {}, false},
      {400, {{"x-should-retry", "true"}}, true},
      {400, {{"X-Should-Retry", "true"}}, true},  // names ignore case
      {503, {{"x-should-retry", "false"}}, false},
      {400, {{"x-should-retry", "TRUE"}}, false},  // ignored: the status decides
      {503, {{"x-should-retry", "FALSE"}}, true},
      {503, {{"x-should-retry", " false"}}, true},  // not trimmed
      {503, {{"x-should-retry", "fa\x01lse"}}, true},
      {503, {{"x-should-retry", "false\xc3\xa9"}}, true},  // a byte above 126
  };
  for (const auto& c : cases) {
    const auto head = response(c.status, c.headers);
    // Serves the failure message alone. The empty check is needed because begin() of an empty
    // container must not be dereferenced.
    const std::string header = c.headers.empty() ? "" : c.headers.begin()->second;
    EXPECT_EQ(should_retry_response(head), c.retry) << c.status << " " << header;
  }
}

// retry-after-ms is tried first, then retry-after in seconds, then the back-off. Negative numbers
// and NaN become 0, and part of a millisecond is dropped, so 1.9 gives 1. A refusal rounds both of
// its numbers up to whole seconds: 60001 ms reads as 61s and a cap of 1500 ms as 2s.
TEST(RetryDelay, ServerRequestedDelays) {
  struct Case {
    const char* name;
    http::ResponseHeaders headers;
    // In milliseconds; 0 turns the limit off, and a delay equal to the cap is still accepted.
    std::uint64_t cap;
    std::optional<std::uint64_t> delay_ms;  // nullopt: the back-off of attempt 0
    // When set, the call must fail with this text.
    const char* refusal = nullptr;
  } cases[] = {
      {"ms header", {{"retry-after-ms", "250"}}, 60000, 250},
      {"seconds with a fraction", {{"retry-after", "1.5"}}, 60000, 1500},
      {"surrounding blanks", {{"retry-after", " 2 "}}, 60000, 2000},
      {"tab around", {{"retry-after", "\t2\t"}}, 60000, 2000},
      {"zero", {{"retry-after", "0"}}, 60000, 0},
      {"negative", {{"retry-after", "-5"}}, 60000, 0},
      {"http date", {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}, 60000, std::nullopt},
      {"ms not a number, seconds", {{"retry-after-ms", "abc"}, {"retry-after", "3"}}, 60000, 3000},
      {"ms wins", {{"retry-after-ms", "10"}, {"retry-after", "3"}}, 60000, 10},
      {"ms not visible ascii", {{"retry-after-ms", "1\x7f"}, {"retry-after", "3"}}, 60000, 3000},
      {"half a second", {{"retry-after", "0.5"}}, 60000, 500},
      {"fraction of a ms truncated", {{"retry-after-ms", "1.9"}}, 60000, 1},
      {"exactly the cap", {{"retry-after-ms", "60000"}}, 60000, 60000},
      {"cap 0 accepts anything", {{"retry-after", "120"}}, 0, 120000},
      {"nan", {{"retry-after", "NaN"}}, 60000, 0},
      {"infinity without a cap", {{"retry-after", "inf"}}, 0, std::numeric_limits<std::uint64_t>::max()},
      {"above the cap", {{"retry-after", "120"}}, 60000, {}, "Server requested 120s retry delay (max: 60s)"},
      {"just above", {{"retry-after-ms", "60001"}}, 60000, {}, "Server requested 61s retry delay (max: 60s)"},
      {"both rounded up", {{"retry-after", "1.2"}}, 1000, {}, "Server requested 2s retry delay (max: 1s)"},
      {"cap rounded up", {{"retry-after", "2"}}, 1500, {}, "Server requested 2s retry delay (max: 2s)"},
      {"infinity against a cap", {{"retry-after", "-Infinity"}}, 60000, 0},
      {"huge", {{"retry-after", "1e400"}}, 60000, {}, "Server requested 18446744073709551615s retry delay (max: 60s)"},
  };
  for (const auto& c : cases) {
    const auto delay = retry_after_delay(response(503, c.headers), 0, c.cap);
    // Tested before delay_ms, because refusal rows leave that field empty too and would otherwise
    // be taken for back-off rows.
    if (c.refusal) {
      ASSERT_FALSE(delay.ok()) << c.name;
      EXPECT_EQ(delay.error().message(), c.refusal) << c.name;
    } else if (c.delay_ms) {
      ASSERT_TRUE(delay.ok()) << c.name;
      EXPECT_EQ(delay->count(), *c.delay_ms) << c.name;
    } else {
      ASSERT_TRUE(delay.ok()) << c.name;
      // The back-off of attempt 0 is 500 ms less up to a quarter, so 375 to 500.
      EXPECT_GE(delay->count(), 375u) << c.name;
      EXPECT_LE(delay->count(), 500u) << c.name;
    }
  }
}

// The back-off is random, so it is drawn many times to make a value outside the range likely to
// show.
TEST(RetryDelay, WithoutHeadersTheBackoffOfTheAttemptApplies) {
  for (int i = 0; i < 200; ++i) {
    const auto first = retry_after_delay(response(503), 0, 60000);
    const auto second = retry_after_delay(response(503), 1, 60000);
    const auto late = retry_after_delay(response(503), 9, 1);  // the cap does not apply
    ASSERT_TRUE(first.ok() && second.ok() && late.ok());
    EXPECT_TRUE(first->count() > 375 - 1 && first->count() <= 500) << first->count();
    EXPECT_TRUE(second->count() >= 750 && second->count() <= 1000) << second->count();
    EXPECT_TRUE(late->count() >= 6000 && late->count() <= 8000) << late->count();
  }
}

// The delay is 500 ms doubled once per attempt and held at 8000, less up to a quarter by the
// random share. Attempt 2 gives 2000 down to 1500; attempt 4 reaches 8000, and attempt 30 stays
// there instead of overflowing.
TEST(RetryDelay, BackoffBoundsPerAttempt) {
  struct Case {
    std::int32_t attempt;
    std::uint64_t at_zero, near_one;
  } cases[] = {
      {0, 500, 375}, {1, 1000, 750}, {2, 2000, 1500}, {3, 4000, 3000}, {4, 8000, 6000}, {30, 8000, 6000},
  };
  // The largest double below 1, to try the far end of a random share that stays under 1.
  const double almost_one = std::nextafter(1.0, 0.0);
  for (const auto& c : cases) {
    EXPECT_EQ(backoff_delay(c.attempt, 0.0).count(), c.at_zero) << c.attempt;
    EXPECT_EQ(backoff_delay(c.attempt, almost_one).count(), c.near_one) << c.attempt;
  }
  // Half the share takes off an eighth: 500 - 62.5 = 437.5, and the fraction is dropped.
  EXPECT_EQ(backoff_delay(0, 0.5).count(), 437u);
}

// The whole text must be a number once the blanks around it are gone. A digit on one side of the
// point is enough, an exponent needs a digit of its own, and hexadecimal is refused. A number too
// large for a double becomes infinity and one too small becomes 0, rather than counting as
// unreadable.
TEST(RetryDelay, HeaderNumbers) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"1", 1},          {"+1", 1},        {"-1", -1},          {".5", 0.5},        {"5.", 5},
      {"1e3", 1000},     {"1E+3", 1000},   {"25e-1", 2.5},      {" 7 ", 7},         {"inf", inf},
      {"INFINITY", inf}, {"-Inf", -inf},   {"0x10", {}},        {"", {}},           {" ", {}},
      {".", {}},         {"e5", {}},       {"1e", {}},          {"1e+", {}},        {"1.2.3", {}},
      {"1 2", {}},       {"abc", {}},      {"infinit", {}},     {"+-1", {}},        {"1e400", inf},
      {"1e-400", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_header_number(c.text), c.value) << c.text;
  // The same overflow and underflow without an exponent: this is 1e-401, below the smallest
  // double, and the next line's 1e400 is above the largest.
  EXPECT_EQ(parse_header_number("0." + std::string(400, '0') + "1"), 0.0);
  EXPECT_EQ(parse_header_number("1" + std::string(400, '0')), inf);
  const auto nan = parse_header_number("nAn");
  // NaN is unequal to itself, so it cannot sit in the table above. The value must be known to
  // exist before it is dereferenced.
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

// Below 1000 the text is in milliseconds, from there in seconds without trailing zeros, so 60010
// becomes 60.01s.
TEST(RetryDelay, DelaysInTheLog) {
  struct Case {
    std::uint64_t ms;
    const char* text;
  } cases[] = {{0, "0ms"}, {375, "375ms"}, {750, "750ms"}, {1000, "1s"}, {1500, "1.5s"}, {1234, "1.234s"}, {61000, "61s"}, {60010, "60.01s"}};
  for (const auto& c : cases) EXPECT_EQ(format_delay(RetryDelay(c.ms)), c.text) << c.ms;
}

}  // namespace
}  // namespace zelto::agent
