#include "agent/src/codemode/sandbox/engine_text.hpp"

#include <gtest/gtest.h>

#include "base/src/json/scalar_text.hpp"

namespace zelto::codemode {
namespace {

TEST(Utf8FromEngine, EachLoneSurrogateBecomesOneReplacement) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"a\xED\xA0\x80" "b", "a" + fffd + "b"},             // lone high surrogate U+D800
      {"\xED\xBF\xBF", fffd},                               // lone low surrogate U+DFFF
      {"\xED\xA0\xBD\xED\xB8\x80", fffd + fffd},            // a pair written apart stays two
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},                     // U+D7FF is no surrogate
      {"\xED\xA0", fffd + fffd},                            // cut off: ill-formed bytes
      {"x\xFFy\xC0", "x" + fffd + "y" + fffd},
  };
  for (const auto& c : cases) {
    std::string out = utf8_from_engine(c.bytes);
    EXPECT_EQ(out, c.expected) << c.bytes;
    EXPECT_TRUE(json::is_valid_utf8(out)) << c.bytes;
  }
}

}  // namespace
}  // namespace zelto::codemode
