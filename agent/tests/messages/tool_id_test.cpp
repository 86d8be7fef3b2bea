/*
 * Checks that tool ids are reduced to ASCII letters, digits, underscores and hyphens, with at most
 * 64 characters.
 */
#include "agent/src/messages/tool_id.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelto::agent {
namespace {

TEST(SanitizeToolId, ReplacesEachOtherCharacterAndKeeps64) {
  // Replacement works on characters, not bytes: é takes two bytes but gives one underscore. So 63
  // letters plus "éé" become 65 characters, and the last is dropped.
  struct Case {
    std::string id;
    std::string expected;
  } cases[] = {
      {"abcd:1/é", "abcd_1__"},
      {"toolu_01-AZaz09", "toolu_01-AZaz09"},
      {"", ""},
      {"call 1.2", "call_1_2"},
      {"😀x", "_x"},
      {"\xFF\xFE", "__"},  // each invalid byte is one character
      {std::string(100, 'a'), std::string(64, 'a')},
      {std::string(70, '\xC3') , std::string(64, '_')},
      {std::string(63, 'a') + "éé", std::string(63, 'a') + "_"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitize_tool_id(c.id), c.expected) << ::testing::PrintToString(c.id);
  }
}

}  // namespace
}  // namespace zelto::agent
