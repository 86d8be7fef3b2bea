/*
 * Pins the JSON blocks built from message parts and the check that tells legacy Claude models from
 * newer ones. Text and image parts go through one converter that may give no block, and the image
 * builder is also tested alone.
 */
#include "agent/src/providers/anthropic_blocks.hpp"

#include <gtest/gtest.h>

#include "base/src/json/write.hpp"

namespace zelto::agent {
namespace {

// Upper case matches too, and a date suffix after 4-1 does not hide the version. The last literal
// is split in two because a hex escape would otherwise take the following 3 as another digit.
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

// Blank text gives no block, Unicode spaces included, while text with any visible character keeps
// its outer spaces.
TEST(AnthropicBlocks, ContentBlocks) {
  struct Case {
    const char* name;
    ContentPart part;
    std::optional<std::string_view> block;  // compact JSON, keys sorted
  } cases[] = {
      {"blank text", TextPart{"  \n"}, std::nullopt},
      {"empty text", TextPart{""}, std::nullopt},
      {"Unicode blanks", TextPart{"\u00a0\u3000"}, std::nullopt},
      {"text keeps its spaces", TextPart{" a "}, R"({"text":" a ","type":"text"})"},
      {"image", ImagePart{"QUJD", "image/png"},
       R"({"source":{"data":"QUJD","media_type":"image/png","type":"base64"},"type":"image"})"},
  };
  // Presence is asserted first, so reading the expected string below is valid.
  for (const auto& c : cases) {
    const auto block = anthropic_content_block(c.part);
    ASSERT_EQ(block.has_value(), c.block.has_value()) << c.name;
    if (block) {
      EXPECT_EQ(json::write_compact(*block), *c.block) << c.name;
    }
  }
}

// The member counts make an added field fail as well.
TEST(AnthropicBlocks, ImageBlockHasExactlyItsMembers) {
  const json::Value block = anthropic_image_block("D", "M");
  ASSERT_TRUE(block.is_object());
  EXPECT_EQ(block.as_object().size(), 2u);
  EXPECT_EQ(block.find("type")->as_string(), "image");
  const json::Value* source = block.find("source");
  ASSERT_TRUE(source && source->is_object());
  EXPECT_EQ(source->as_object().size(), 3u);
  EXPECT_EQ(source->find("type")->as_string(), "base64");
  EXPECT_EQ(source->find("media_type")->as_string(), "M");
  EXPECT_EQ(source->find("data")->as_string(), "D");
}

}  // namespace
}  // namespace zelto::agent
