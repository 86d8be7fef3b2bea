#include "base/src/text/white_space.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace zelto::text {
namespace {

// The White_Space code points listed in the Unicode Character Database as
// Debian ships it (package unicode-data).
std::set<char32_t> white_space_from_prop_list() {
  std::ifstream file("/usr/share/unicode/PropList.txt");
  std::set<char32_t> points;
  std::string line;
  while (std::getline(file, line)) {
    const auto semicolon = line.find(';');
    if (semicolon == std::string::npos || line.find("; White_Space ") == std::string::npos) continue;
    std::string range = line.substr(0, semicolon);
    const auto dots = range.find("..");
    const char32_t first = std::stoul(range.substr(0, dots), nullptr, 16);
    const char32_t last = dots == std::string::npos ? first : std::stoul(range.substr(dots + 2), nullptr, 16);
    for (char32_t c = first; c <= last; ++c) points.insert(c);
  }
  return points;
}

TEST(UnicodeWhiteSpace, TableMatchesTheUnicodeCharacterDatabase) {
  const std::set<char32_t> expected = white_space_from_prop_list();
  ASSERT_FALSE(expected.empty()) << "/usr/share/unicode/PropList.txt is missing (Debian package "
                                    "unicode-data, installed by tools/setup.sh)";
  EXPECT_EQ(std::set<char32_t>(unicode_white_space.begin(), unicode_white_space.end()), expected);
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    ASSERT_EQ(is_unicode_white_space(c), expected.count(c) == 1) << std::hex << static_cast<std::uint32_t>(c);
    // ICU's White_Space property is a second, independent copy of the data.
    ASSERT_EQ(is_unicode_white_space(c), u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0)
        << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(UnicodeWhiteSpace, TrimDropsWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", ""},
      {" \t\n\r\v\f", ""},
      {"  a b  ", "a b"},
      {"\u3000{\"a\":1}\u00A0\u2028", "{\"a\":1}"},
      {"\u0085x\u205F", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not white space
      {"x\xC2", "x\xC2"},                  // an invalid byte is not white space
      {"\xA0x", "\xA0x"},
      {"\xE3\x80" " x", "\xE3\x80 x"},
      {"é ", "é"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_unicode(c.text), c.expected) << ::testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace zelto::text
