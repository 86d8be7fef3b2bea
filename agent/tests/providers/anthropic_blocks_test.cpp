#include "agent/src/providers/anthropic_blocks.hpp"

#include <gtest/gtest.h>

namespace zelto::agent {
namespace {

TEST(AnthropicBlocks, LegacyModels) {
  struct Case {
    const char* model;
    bool legacy;
  } cases[] = {
      {"CLAUDE-3-opus", true},
      {"x-haiku", true},
      {"m-4-0", true},
      {"claude-sonnet-4-5", true},
      {"claude-opus-4-1-20250805", true},
      {"claude-sonnet-4-6", false},
      {"claude-opus-5", false},
      {"", false},
      {"HAİKU", false},  // the dotted capital I is not folded to "i"
      {"claude\xe2\x80\x91" "3", false},  // a non-ASCII hyphen
  };
  for (const auto& c : cases) EXPECT_EQ(is_legacy_claude_model(c.model), c.legacy) << c.model;
}

}  // namespace
}  // namespace zelto::agent
