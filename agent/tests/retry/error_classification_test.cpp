/*
 * Checks how failures are sorted: which error texts are worth another try, and which mean that the
 * context is full. Patterns held in tables decide about texts, and each pattern is tried both
 * alone and through the function or table that uses it. For a whole reply the stop reason and the
 * token counts matter as well, measured against a context window that may be unknown. Overflow is
 * settled before retrying, since sending the same oversized request again cannot help.
 */
#include "agent/src/retry/error_classification.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "agent/tests/support/retry_pattern_texts.hpp"

namespace zelto::agent {
namespace {

using testing::pattern_cases;

TEST(ErrorClassification, RetryableErrors) {
  // Exclusions outweigh a retryable match: "429" alone would allow another try, but a spent quota
  // or usage limit in the same text forbids it. Patterns also match inside longer numbers, so
  // 14290 counts as 429.
  struct Case {
    std::string_view text;
    bool retryable;
  } cases[] = {
      {"429 Too Many Requests: insufficient_quota", false},
      {"503 Service Unavailable: upstream connect error or disconnect/reset before headers", true},
      {"Request aborted", false},
      {"Request failed: Operation timed out after 30000 milliseconds", true},
      {"400 Bad Request: input of 14290 tokens", true},  // holds 429
      // Digits match inside numbers, but an overflow is tested first: its
      // "250000" is no server error.
      {"400 Bad Request: prompt is too long: 250000 tokens > 200000 maximum", false},
      {"401 Unauthorized: invalid x-api-key", false},
      {"429 Too Many Requests: Monthly usage limit reached", false},
      {"529 <unknown status code>: Overloaded", true},
      {"Anthropic stream ended before message_stop", true},
      // Overflow texts whose numbers meet a server-error pattern are
      // overflows: compacted, never asked for again as they are.
      {"400 Bad Request: prompt is too long: 500123 tokens > 200000 maximum", false},
      {"500 tokens of tools: the request exceeds the context window", false},
      {"This model's maximum context length is 131072 tokens. However, you requested 502000 tokens", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_retryable_error(c.text), c.retryable) << c.text;
}

TEST(ErrorClassification, OverflowTexts) {
  // Throttling wording wins over "too many tokens", which would otherwise read as an overflow. The
  // bare "(no body)" form counts only with the status at the start of the text and no reason
  // phrase: "413 (no body)" matches, but "x 400 (no body)" and "413 Content Too Large: (no body)"
  // do not.
  struct Case {
    std::string_view text;
    bool overflow;
  } cases[] = {
      {"400 Bad Request: prompt is too long: 210000 tokens > 200000 maximum", true},
      {"Throttling error: Too many tokens, please wait before trying again.", false},
      {"Service unavailable: too many tokens", false},
      {"the rate limit of too many tokens", false},
      {"413 (no body)", true},
      {"400 status code (no body)", true},
      {"413 Content Too Large: (no body)", false},
      {"x 400 (no body)", false},
      {"Request failed: connection refused", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_context_overflow_text(c.text), c.overflow) << c.text;
}

TEST(ErrorClassification, EveryPatternMatchesItsText) {
  const auto cases = pattern_cases();
  // The number of patterns in all tables together. Adding or removing one means changing its text
  // in pattern_cases and both counts here.
  ASSERT_EQ(cases.size(), 77u);
  // A pattern is identified by its table's address and its index. Two texts for the same pattern
  // fill one entry, so the final count would fall below 77.
  std::set<std::pair<const void*, std::size_t>> covered;
  for (const auto& c : cases) {
    ASSERT_LT(c.index, c.table.size());
    covered.emplace(c.table.data(), c.index);
    const std::string_view pattern = c.table[c.index];
    // Each pattern is compiled alone, so a neighbour in the same table cannot match the text in
    // its place. Case is ignored through the (?i) prefix.
    auto alone = Regex::compile("(?i)" + std::string(pattern));
    ASSERT_TRUE(alone.ok()) << pattern;
    EXPECT_TRUE(alone->search(c.text)) << c.table_name << " " << c.index << ": " << pattern << " on " << c.text;
  }
  EXPECT_EQ(covered.size(), 77u) << "every pattern has its own text";

  // The second pass goes through the compiled tables. Overflow texts use the public function, so
  // they must also get past its throttling exclusions. A table with another name is covered by the
  // first pass only.
  for (const auto& c : cases) {
    const std::string_view table = c.table_name;
    if (table == "retryable") {
      EXPECT_TRUE(retryable_patterns().search(c.text)) << c.text;
    } else if (table == "usage limit") {
      EXPECT_TRUE(usage_limit_patterns().search(c.text)) << c.text;
    } else if (table == "overflow") {
      EXPECT_TRUE(is_context_overflow_text(c.text)) << c.text;
    }
  }
}

TEST(ErrorClassification, UnicodeDigitsAndWhiteSpaceCount) {
  // Two Arabic-Indic digits, three and four, count as a number.
  EXPECT_TRUE(is_context_overflow_text("maximum prompt length is \u0663\u0664"));
  // U+2003 is an em space, accepted where the other texts have a plain one.
  EXPECT_TRUE(is_context_overflow_text("413\u2003(no body)"));
  // The same wording without a number is no overflow, so the digits are required.
  EXPECT_FALSE(is_context_overflow_text("maximum prompt length is many"));
}

TEST(ErrorClassification, TablesAreCompiledOncePerProcess) {
  struct Seen {
    const void *overflow, *throttle, *retry, *usage;
  };
  // Sized before the threads start, so the references to its slots stay valid. Each thread writes
  // only its own slot and needs no lock.
  std::vector<Seen> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen)
    threads.emplace_back([&slot] {
      slot = {&context_overflow_patterns(), &not_overflow_patterns(), &retryable_patterns(),
              &usage_limit_patterns()};
      // Searches while other threads may be doing the same, so shared use of the tables is
      // exercised too.
      EXPECT_TRUE(is_retryable_error("503"));
    });
  // Joining comes before the comparison because it makes the threads' writes visible here.
  for (auto& thread : threads) thread.join();
  for (const auto& s : seen) {
    // Equal addresses mean that all threads were given the same table, not copies of their own.
    EXPECT_EQ(s.overflow, seen[0].overflow);
    EXPECT_EQ(s.throttle, seen[0].throttle);
    EXPECT_EQ(s.retry, seen[0].retry);
    EXPECT_EQ(s.usage, seen[0].usage);
  }
  EXPECT_EQ(seen[0].overflow, &context_overflow_patterns());
}

}  // namespace
}  // namespace zelto::agent

namespace zelto::agent {
namespace {

// Builds a reply with just the fields that the overflow check is tested on. Without an error
// argument, error_message is left unset.
AssistantMessage finished(StopReason stop, std::uint64_t input, std::uint64_t cache_read, std::uint64_t output,
                          std::optional<std::string_view> error = std::nullopt) {
  AssistantMessage message;
  message.stop_reason = stop;
  message.usage.input = input;
  message.usage.cache_read = cache_read;
  message.usage.output = output;
  if (error) message.error_message = SharedText(*error);
  return message;
}

TEST(ErrorClassification, ContextOverflowOfAReply) {
  constexpr std::uint64_t kWindow = 200000;
  // Input and cache reads are added up and output is not. After Stop the sum must exceed the
  // window: 150000 + 50001 = 200001 does, exactly 200000 does not. After Length with no output,
  // 99% is enough: 190000 + 8000 = 198000 counts, 197999 does not, and a single output token rules
  // it out.
  struct Case {
    const char* name;
    AssistantMessage message;
    // Absent or 0 means the window is unknown, and then the counts are not measured. The error
    // text can still show an overflow, but only if the stop reason is Error.
    std::optional<std::uint64_t> window;
    bool overflow;
  } cases[] = {
      {"error says the prompt is too long",
       finished(StopReason::Error, 0, 0, 0, "400 Bad Request: prompt is too long: 210000 tokens > 200000"), {}, true},
      {"throttling with too many tokens",
       finished(StopReason::Error, 0, 0, 0, "Throttling error: Too many tokens, please wait"), kWindow, false},
      {"413 (no body)", finished(StopReason::Error, 0, 0, 0, "413 (no body)"), {}, true},
      {"400 status code (no body)", finished(StopReason::Error, 0, 0, 0, "400 status code (no body)"), {}, true},
      {"the text counts only for Error", finished(StopReason::Stop, 0, 0, 5, "prompt is too long"), {}, false},
      {"aborted", finished(StopReason::Aborted, 0, 0, 0, "prompt is too long"), {}, false},
      {"Error without a text", finished(StopReason::Error, 0, 0, 0), kWindow, false},
      {"Stop above the window", finished(StopReason::Stop, 150000, 50001, 10), kWindow, true},
      {"Stop at the window", finished(StopReason::Stop, 150000, 50000, 10), kWindow, false},
      {"Length, nothing out, at 99%", finished(StopReason::Length, 190000, 8000, 0), kWindow, true},
      {"Length, nothing out, below 99%", finished(StopReason::Length, 190000, 7999, 0), kWindow, false},
      {"Length with output", finished(StopReason::Length, 190000, 8000, 1), kWindow, false},
      {"window 0 means unknown", finished(StopReason::Stop, 10, 0, 1), 0, false},
      {"no window: only the text", finished(StopReason::Stop, 1'000'000, 0, 1), {}, false},
      {"ToolUse is never measured", finished(StopReason::ToolUse, 1'000'000, 0, 0), kWindow, false},
      {"counts saturate", finished(StopReason::Stop, UINT64_MAX, UINT64_MAX, 0), kWindow, true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_context_overflow(c.message, c.window), c.overflow) << c.name;
}

}  // namespace
}  // namespace zelto::agent
