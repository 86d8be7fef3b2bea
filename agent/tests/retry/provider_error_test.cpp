/*
 * Pins how a provider's raw failure becomes the text a reader sees. One table checks how a message
 * is drawn out of a response body, the other checks the full description of an abort, a transport
 * failure and an HTTP error. The HTTP rows join the two, since their text ends with the message
 * drawn from the body.
 */
#include "agent/src/retry/provider_error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelto::agent {
namespace {

// Builds bodies around the 300-character limit. The piece is appended whole, so 300 times "é" is
// 300 characters but 600 bytes of UTF-8.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A string at error.message is taken first, then a string at the top-level message, else the
// trimmed body itself. An empty string still counts as found and gives an empty message. A message
// found in the JSON keeps its blanks, while the fallback is trimmed before it is counted.
TEST(ProviderError, ExtractErrorMessage) {
  struct Case {
    const char* name;
    std::string body;
    std::string message;
  } cases[] = {
      {"error.message", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       "Overloaded"},
      {"top-level message", R"({"message":"Invalid model"})", "Invalid model"},
      {"error.message wins", R"({"message":"outer","error":{"message":"inner"}})", "inner"},
      {"error as a string: the trimmed body", "  {\"error\":\"bad key\"}\n", R"({"error":"bad key"})"},
      {"empty error.message", R"({"error":{"message":""}})", ""},
      {"error.message not a string", R"({"error":{"message":5},"message":"m"})", "m"},
      {"message untrimmed", R"({"message":"  spaced  "})", "  spaced  "},
      {"not JSON", "\n Bad Gateway \t", "Bad Gateway"},
      {"JSON array", "[1]", "[1]"},
      {"empty body", "", ""},
      {"300 characters kept", repeat("a", 300), repeat("a", 300)},
      {"301 characters cut", repeat("a", 301), repeat("a", 300) + "…"},
      {"characters, not bytes", repeat("é", 300), repeat("é", 300)},
      {"301 two-byte characters", repeat("é", 301), repeat("é", 300) + "…"},
      {"trimmed before counting", std::string(" ").append(repeat("b", 300)).append(" "), repeat("b", 300)},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_error_message(c.body), c.message) << c.name;
}

// A code without a known reason phrase gets a placeholder, and an empty body leaves the text
// ending in ": ".
TEST(ProviderError, Descriptions) {
  struct Case {
    const char* name;
    ProviderError error;
    const char* text;
  } cases[] = {
      {"aborted", {ProviderError::Aborted{}}, "Request aborted"},
      {"transport", {ProviderError::Transport{"Couldn't connect to server"}}, "Request failed: Couldn't connect to server"},
      {"http", {ProviderError::Http{503, R"({"error":{"message":"Overloaded"}})"}}, "503 Service Unavailable: Overloaded"},
      {"http 429", {ProviderError::Http{429, "slow down"}}, "429 Too Many Requests: slow down"},
      {"unknown code", {ProviderError::Http{599, ""}}, "599 <unknown status code>: "},
      {"418", {ProviderError::Http{418, "teapot"}}, "418 <unknown status code>: teapot"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_provider_error(c.error), c.text) << c.name;
}

}  // namespace
}  // namespace zelto::agent
