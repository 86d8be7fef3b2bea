/*
 * Checks the thinking levels: reading a name, writing it back as plain text and as JSON, and
 * fitting a requested level to the ones a model lists. The fitting rests on the order of the
 * enumerators, which is why that order is tested too.
 */
#include "models/src/thinking_level.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/src/json/record.hpp"
#include "models/src/raw_model.hpp"
#include "models/tests/parse_cases.hpp"

namespace zelto::models {
namespace {

using Level = ThinkingLevel;

// The error repeats the input unchanged, not its lower-cased form. The bytes C3 8D are one
// accented letter in UTF-8; they lie outside ASCII, so they are neither folded nor matched to an
// i.
TEST(ParseThinkingLevel, LowerCasesAsciiLettersAndTrimsNothing) {
  testing::expect_parse_cases<Level>(parse_thinking_level,
                                     {
                                         {"off", Level::off},
                                         {"minimal", Level::minimal},
                                         {"low", Level::low},
                                         {"medium", Level::medium},
                                         {"High", Level::high},
                                         {"XHIGH", Level::xhigh},
                                         {"max", Level::max},
                                         {" high", "Unknown thinking level:  high"},
                                         {"high\n", "Unknown thinking level: high\n"},
                                         {"turbo", "Unknown thinking level: turbo"},
                                         {"adaptive", "Unknown thinking level: adaptive"},
                                         {"", "Unknown thinking level: "},
                                         {"H\xC3\x8DGH", "Unknown thinking level: H\xC3\x8DGH"},
                                     });
}

TEST(ThinkingLevel, IsWrittenAndReadAsItsLowerCaseName) {
  const std::vector<std::pair<Level, std::string>> names = {
      {Level::off, "off"},   {Level::minimal, "minimal"}, {Level::low, "low"}, {Level::medium, "medium"},
      {Level::high, "high"}, {Level::xhigh, "xhigh"},     {Level::max, "max"},
  };
  for (const auto& [level, name] : names) {
    EXPECT_EQ(thinking_level_name(level), name);
    // In JSON a level is a quoted string, not a number, so stored text does not depend on the
    // enumerators' values.
    EXPECT_EQ(json::to_json(level), "\"" + name + "\"");
    const auto back = json::from_json<Level>("\"" + name + "\"");
    ASSERT_TRUE(back.ok()) << name;
    EXPECT_EQ(*back, level);
  }
  // Choosing the next higher level depends on this order, so a new level has to be placed by
  // strength.
  EXPECT_LT(Level::off, Level::minimal);
  EXPECT_LT(Level::xhigh, Level::max);
}

// A request is never met with a lower level while a higher one is listed: medium over off, low,
// high, max gives high, and minimal gives low, not off.
TEST(SupportedThinkingLevel, MovesUpToTheNextListedLevelElseTheHighest) {
  using Levels = std::vector<Level>;
  const Levels off_low_high_max = {Level::off, Level::low, Level::high, Level::max};
  const Levels low_to_max = {Level::low, Level::medium, Level::high, Level::xhigh, Level::max};
  const Levels low_to_xhigh = {Level::low, Level::medium, Level::high, Level::xhigh};
  // When nothing listed is higher, the top of the list is used, so max over low to xhigh gives
  // xhigh. Even off moves up, to low or to max, if the model does not list it. An empty list gives
  // no level at all, whatever was asked.
  struct Case {
    Levels levels;
    Level requested;
    std::optional<Level> expected;
  } cases[] = {
      {off_low_high_max, Level::high, Level::high},
      {off_low_high_max, Level::medium, Level::high},
      {off_low_high_max, Level::minimal, Level::low},
      {off_low_high_max, Level::xhigh, Level::max},
      {low_to_max, Level::off, Level::low},
      {low_to_xhigh, Level::max, Level::xhigh},
      {{Level::max}, Level::off, Level::max},
      {{}, Level::high, std::nullopt},
      {{}, Level::off, std::nullopt},
  };
  for (const Case& c : cases) {
    // Only the levels differ between the cases; the remaining fields keep their defaults.
    const RawModel model{.provider = "p", .id = "m", .levels = c.levels};
    EXPECT_EQ(supported_thinking_level(model, c.requested), c.expected)
        << thinking_level_name(c.requested) << " over " << ::testing::PrintToString(c.levels.size()) << " levels";
  }
}

}  // namespace
}  // namespace zelto::models
