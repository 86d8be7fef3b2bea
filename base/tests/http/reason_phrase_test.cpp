/*
 * Checks the lookup from a status code to its phrase and the text built from both. A code without
 * a phrase gives an empty optional in the lookup and a fixed placeholder in the text, so no code
 * is an error.
 */
#include "base/src/http/reason_phrase.hpp"

#include <gtest/gtest.h>

namespace zelto::http {
namespace {

// The absent codes cover gaps inside the used ranges (306 and 418), the last code of a class
// (599), and values outside the classes up to the largest the 16-bit type holds. The phrases for
// 413 and 422 are the current ones, not the older "Payload Too Large" and "Unprocessable Entity".
TEST(ReasonPhrase, UsesTheRegisteredNames) {
  struct Case {
    std::uint16_t code;
    std::optional<std::string_view> phrase;
  } cases[] = {
      {100, "Continue"},
      {200, "OK"},
      {226, "IM Used"},
      {304, "Not Modified"},
      {306, std::nullopt},
      {308, "Permanent Redirect"},
      {404, "Not Found"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {416, "Range Not Satisfiable"},
      {418, std::nullopt},
      {422, "Unprocessable Content"},
      {429, "Too Many Requests"},
      {451, "Unavailable For Legal Reasons"},
      {503, "Service Unavailable"},
      {511, "Network Authentication Required"},
      {0, std::nullopt},
      {599, std::nullopt},
      {600, std::nullopt},
      {65535, std::nullopt},
  };
  // An empty optional equals only another empty one, so a lookup that returned an empty phrase for
  // an unknown code would fail.
  for (const auto& c : cases) EXPECT_EQ(reason_phrase(c.code), c.phrase) << c.code;
}

// The number stays in the text even when the phrase is unknown, and 600 is treated just like the
// gap at 418.
TEST(ReasonPhrase, DescribesAStatusWithOrWithoutAPhrase) {
  EXPECT_EQ(describe_status(503), "503 Service Unavailable");
  EXPECT_EQ(describe_status(418), "418 <unknown status code>");
  EXPECT_EQ(describe_status(600), "600 <unknown status code>");
}

}  // namespace
}  // namespace zelto::http
