#include "base/src/text/line_feeds.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace zelto::text {
namespace {

// Every length around the block sizes, and lanes filled past what one byte
// can count, against a byte-by-byte count.
TEST(CountLineFeeds, MatchesAByteByByteCountAtEveryLengthAndDensity) {
  std::mt19937 random(11);
  for (const int percent : {0, 3, 50, 100}) {
    std::string text;
    for (std::size_t size = 0; size < 70000; size += size < 300 ? 1 : 4093) {
      text.resize(size);
      for (char& c : text) c = static_cast<int>(random() % 100) < percent ? '\n' : 'x';
      std::uint64_t expected = 0;
      for (const char c : text) expected += c == '\n';
      ASSERT_EQ(count_line_feeds(text), expected) << size << " bytes, " << percent << "% line feeds";
      // From an unaligned start as well.
      if (size > 1) {
        ASSERT_EQ(count_line_feeds(std::string_view(text).substr(1)), expected - (text[0] == '\n'))
            << size << " bytes";
      }
    }
  }
}

}  // namespace
}  // namespace zelto::text
