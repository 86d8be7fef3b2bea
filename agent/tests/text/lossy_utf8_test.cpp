/*
 * Checks by table how many replacements utf8_lossy makes for ill-formed input and that valid text
 * passes unchanged.
 */
#include "agent/src/text/lossy_utf8.hpp"

#include <gtest/gtest.h>

namespace zelto::text {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubsequenceOnce) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // One r is one replacement. Three bytes of a cut-off four-byte sequence give a single r, but the
  // three bytes of a surrogate give three, since no prefix of it could begin a valid character.
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"valid", "a\xC3\xA9\xF0\x9F\x98\x80z", "a\xC3\xA9\xF0\x9F\x98\x80z"},
      {"empty", "", ""},
      {"stray continuation", "a\x80z", "a" + r + "z"},
      {"two stray continuations", "\x80\x80", r + r},
      {"truncated four-byte sequence", "\xF0\x9F\x98z", r + "z"},
      {"truncated at the end", "a\xE2\x82", "a" + r},
      {"overlong lead", "\xC0\xAF", r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"invalid lead", "\xFF", r},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_lossy(c.input), c.expected);
  }
}

}  // namespace
}  // namespace zelto::text
