/*
 * Checks a byte ring of fixed capacity against a string model after each push: its contents, its
 * size and its line feed counts.
 */
#include "agent/src/tools/byte_ring.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelto::tools {
namespace {

// The ring against a plain string that keeps only its last `capacity` bytes.
TEST(ByteRing, KeepsTheLastBytesAndCountsDroppedLineFeeds) {
  struct Case {
    std::size_t capacity;
    std::vector<std::string> pushes;
  } const cases[] = {
      {8, {"ab\ncd", "e\nf", "gh\n\nij"}},
      {4, {"\n\n\n\n\n\n"}},
      {5, {"abcdefghij\n", "x"}},
      {3, {"a", "b", "c", "d\n", "e", "\nf"}},
      {0, {"a\nb"}},
  };
  for (const auto& c : cases) {
    ByteRing ring(c.capacity);
    std::string all;
    std::uint64_t dropped_newlines = 0;
    for (const std::string& push : c.pushes) {
      // push returns the line feeds lost by that push alone, so the test adds them up.
      dropped_newlines += ring.push(push);
      all += push;
      const std::string kept = all.substr(all.size() > c.capacity ? all.size() - c.capacity : 0);
      const std::string dropped = all.substr(0, all.size() - kept.size());
      EXPECT_EQ(ring.copy_from(0), kept);
      EXPECT_EQ(ring.size(), kept.size());
      EXPECT_EQ(dropped_newlines, static_cast<std::uint64_t>(std::count(dropped.begin(), dropped.end(), '\n')));
      // The end itself is a valid start and gives an empty copy.
      for (std::size_t from = 0; from <= kept.size(); ++from) {
        EXPECT_EQ(ring.copy_from(from), kept.substr(from));
        EXPECT_EQ(ring.newlines_before(from), static_cast<std::uint64_t>(std::count(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(from), '\n')));
      }
      // The result is the position just past the line feed, or npos when none is kept.
      const std::size_t newline = kept.find('\n');
      EXPECT_EQ(ring.after_first_newline(), newline == std::string::npos ? std::string::npos : newline + 1);
    }
  }
}

}  // namespace
}  // namespace zelto::tools
