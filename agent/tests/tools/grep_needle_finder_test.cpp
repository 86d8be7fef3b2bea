#include "agent/src/tools/grep_needle_finder.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

namespace zelto::tools {
namespace {

// Every place memmem finds, found from every start, on texts where the
// needle's rare byte is rare, common, or everywhere (the switch to memmem
// mid-text), with needles at the edges.
TEST(NeedleFinder, FindsWhatMemmemFindsFromEveryStart) {
  std::mt19937 random(5);
  struct Case {
    std::string needle;
    std::string alphabet;  // the text's bytes
  };
  const std::vector<Case> cases = {
      {"ZQXJ_RARE", "abcde fghij\n"},  {"Q", "aQb"},          {"QQQ", "Q"},      {"aQa", "aQ"},
      {"xyzzy", "xyz"},                {"e", "e\n"},          {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t "},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 20; ++round) {
      std::string text;
      const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 3000)(random);
      for (std::size_t i = 0; i < size; ++i) text += c.alphabet[random() % c.alphabet.size()];
      if (round % 3 == 0) text.insert(std::uniform_int_distribution<std::size_t>(0, text.size())(random), c.needle);
      if (round % 4 == 1) text += c.needle;
      NeedleFinder finder(c.needle);
      finder.start();
      std::size_t from = 0;
      // Walks forward as a search does: each find from one past the last.
      while (from <= text.size()) {
        const void* at = ::memmem(text.data() + from, text.size() - from, c.needle.data(), c.needle.size());
        const std::size_t expected = at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data())
                                        : std::string_view::npos;
        ASSERT_EQ(finder.find(text, from), expected) << c.needle << " from " << from << " in " << size << " bytes";
        if (expected == std::string_view::npos) break;
        from = expected + 1 + random() % 3;
      }
    }
  }
}

}  // namespace
}  // namespace zelto::tools
