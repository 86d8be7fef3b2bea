#include "base/src/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelto::text {
namespace {

// Byte sequences of RFC 3629 section 4 and its well-formed ranges; an
// ill-formed sequence reads as one invalid byte.
TEST(Utf8, DecodesWellFormedSequencesAndRefusesTheRest) {
  struct Case {
    std::string bytes;
    char32_t code_point;
    std::size_t length;
    bool valid;
  } cases[] = {
      {"A", U'A', 1, true},
      {"\x7F", 0x7F, 1, true},
      {"\xC2\x80", 0x80, 2, true},
      {"\xC3\xA9", U'é', 2, true},
      {"\xDF\xBF", 0x7FF, 2, true},
      {"\xE0\xA0\x80", 0x800, 3, true},
      {"\xED\x9F\xBF", 0xD7FF, 3, true},
      {"\xEE\x80\x80", 0xE000, 3, true},
      {"\xEF\xBF\xBF", 0xFFFF, 3, true},
      {"\xF0\x90\x80\x80", 0x10000, 4, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\x80", replacement_character, 1, false},         // stray continuation
      {"\xC0\xAF", replacement_character, 1, false},     // overlong "/"
      {"\xC1\xBF", replacement_character, 1, false},     // overlong
      {"\xE0\x80\xAF", replacement_character, 1, false}, // overlong
      {"\xED\xA0\x80", replacement_character, 1, false}, // encoded surrogate
      {"\xF0\x80\x80\xAF", replacement_character, 1, false},
      {"\xF4\x90\x80\x80", replacement_character, 1, false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", replacement_character, 1, false},
      {"\xFF", replacement_character, 1, false},
      {"\xE2\x82", replacement_character, 1, false},  // truncated
      {"\xC3(", replacement_character, 1, false},     // bad continuation
  };
  for (const Case& c : cases) {
    const Utf8Char decoded = decode_utf8_at(c.bytes, 0);
    EXPECT_EQ(decoded.code_point, c.code_point) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(decoded.length, c.length) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(decoded.valid, c.valid) << ::testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, AppendWritesEveryLength) {
  for (const char32_t c : {U'A', U'é', U'€', U'😀', char32_t{0x10FFFF}}) {
    std::string out;
    append_utf8(out, c);
    const Utf8Char back = decode_utf8_at(out, 0);
    EXPECT_TRUE(back.valid);
    EXPECT_EQ(back.code_point, c);
    EXPECT_EQ(back.length, out.size());
  }
}

TEST(Utf8, TruncateCharsCountsScalarValues) {
  struct Case {
    std::string text;
    std::size_t count;
    std::string expected;
  } cases[] = {
      {"aébcd", 2, "a\xC3\xA9"},
      {"aébcd", 0, ""},
      {"aébcd", 5, "aébcd"},
      {"aébcd", 99, "aébcd"},
      {"", 3, ""},
      {"😀😀", 1, "😀"},
      // Each invalid byte is one character.
      {"\xFF\xFE" "ab", 3, "\xFF\xFE" "a"},
      {"\xE2\x82" "x", 1, "\xE2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncate_chars(c.text, c.count), c.expected)
        << ::testing::PrintToString(c.text) << " n=" << c.count;
  }
}

TEST(Utf8, TruncateCharsWithEllipsisMarksOnlyACut) {
  struct Case {
    std::string text;
    std::size_t count;
    std::string expected;
  } cases[] = {
      {"aébcd", 5, "aébcd"},
      {"aébcd", 4, "aébc…"},
      {"aébcd", 2, "aé…"},
      {"aébcd", 0, "…"},
      {"", 0, ""},
      {"😀😀", 1, "😀…"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncate_chars_with_ellipsis(c.text, c.count), c.expected)
        << ::testing::PrintToString(c.text) << " n=" << c.count;
  }
}

TEST(Utf8, PrefixWithinBytesEndsAtACharacter) {
  struct Case {
    std::string text;
    std::size_t max_bytes;
    std::string expected;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"a\xC3\xA9", 2, "a"},
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"\xF0\x9F\x98\x80x", 3, ""},
      {"", 0, ""},
      // Each invalid byte is a character of its own.
      {"\xE2\x82" "x", 1, "\xE2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_prefix_within(c.text, c.max_bytes), c.expected)
        << ::testing::PrintToString(c.text) << " n=" << c.max_bytes;
  }
}

}  // namespace
}  // namespace zelto::text
