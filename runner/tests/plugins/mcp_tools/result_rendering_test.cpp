// MCP content as tool result parts: the shared text budget and its marker,
// each block type and the notes for what the model cannot take, and the
// empty result.
#include "runner/src/plugins/mcp_tools/result_rendering.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "runner/tests/plugins/mcp_tools/mcp_test_samples.hpp"

namespace zelto::mcp_tools {
namespace {

using testing::part_texts;

// Builds one MCP text block. The string is taken by value and moved in, since the budget cases
// pass tens of thousands of bytes.
json::Value text_block(std::string text) {
  return json::Value(json::Object{{"type", json::Value("text")}, {"text", json::Value(std::move(text))}});
}

// Wraps the blocks as a tool result with nothing but content, so structuredContent cannot
// influence the cases that use it.
json::Value result_of(json::Array blocks) { return json::Value(json::Object{{"content", json::Value(std::move(blocks))}}); }

TEST(RenderToolResult, TextsShareOneBudget) {
  const std::string marker(truncated_marker);
  struct Case {
    std::string name;
    std::vector<std::string> texts;
    std::vector<std::string> expected;
  };
  const std::string euro = "\xE2\x82\xAC";  // a 3-byte character
  // The budget is 50,000 bytes for all texts together. With 30,000, 30,000 and 1, the second keeps
  // 20,000 plus the marker and the third is the marker alone. A cut never splits a character:
  // after 49,999 bytes the euro sign does not fit in the last byte, and after 49,998 only two of
  // its three would fit, so it goes whole both times. Filling the budget exactly adds no marker,
  // nor does an empty text after it, because nothing was cut.
  const std::vector<Case> cases = {
      {"one long text", {std::string(60'000, 'a')}, {std::string(50'000, 'a') + marker}},
      {"three texts",
       {std::string(30'000, 'a'), std::string(30'000, 'b'), "c"},
       {std::string(30'000, 'a'), std::string(20'000, 'b') + marker, marker}},
      {"a cut inside a character",
       {std::string(49'999, 'a'), euro},
       {std::string(49'999, 'a'), marker}},
      {"a cut one byte into the budget's last character",
       {std::string(49'998, 'a') + euro},
       {std::string(49'998, 'a') + marker}},
      {"exactly the rest", {std::string(40'000, 'a'), std::string(10'000, 'b')},
       {std::string(40'000, 'a'), std::string(10'000, 'b')}},
      {"exactly the rest, then more", {std::string(50'000, 'a'), "", "b"},
       {std::string(50'000, 'a'), "", marker}},
  };
  for (const Case& c : cases) {
    json::Array blocks;
    for (const std::string& text : c.texts) blocks.push_back(text_block(text));
    // All blocks of a case go through one call, because the budget is counted per result and
    // starts afresh with the next one.
    EXPECT_EQ(part_texts(render_tool_result(result_of(std::move(blocks)))), c.expected) << c.name;
  }
}

TEST(RenderToolResult, PushTextPartCountsTheMarker) {
  std::vector<agent::ContentPart> parts;
  // Ten bytes are left, so ten of the twenty "x" fit and the marker follows them.
  std::size_t used = 49'990;
  push_text_part(parts, used, std::string(20, 'x'));
  // The marker's 12 bytes are counted too, which takes used to 50,012, beyond the limit. Room
  // computed as an unsigned limit minus used would wrap around here, so the next push must allow
  // for a count above the limit and give the marker alone.
  EXPECT_EQ(used, 50'000U + truncated_marker.size());
  push_text_part(parts, used, "y");
  EXPECT_EQ(part_texts(parts), (std::vector<std::string>{std::string(10, 'x') + "\n[truncated]", "\n[truncated]"}));
}

TEST(RenderToolResult, BlocksBecomePartsOrNotes) {
  struct Case {
    std::string block;
    std::vector<std::string> texts;  // "<image>" for an image part
  };
  const std::string png(testing::tiny_png_base64);
  // What the model cannot take becomes a note that names the type, so no block vanishes silently.
  // An embedded resource prefers its text to its blob. Its image type is matched exactly, so
  // IMAGE/PNG is left out, and the type is not compared with the bytes: PNG data declared as
  // image/jpeg still gives an image. Without a mimeType the note says "binary data", and a block
  // without a type is "unknown content".
  const std::vector<Case> cases = {
      {R"({"type":"image","data":"not base64!","mimeType":"image/png"})",
       {"[image/png image, left out: its data is not base64]"}},
      {R"({"type":"image","data":")" + png + R"(","mimeType":"image/png"})", {"<image>"}},
      {R"({"type":"audio","data":"UklGRg==","mimeType":"audio/wav"})", {"[audio/wav audio, left out]"}},
      {R"({"type":"resource","resource":{"uri":"file:///a","text":"inside","blob":"Zg=="}})", {"inside"}},
      {R"({"type":"resource","resource":{"uri":"file:///a.jpg","mimeType":"image/jpeg","blob":")" + png + R"("}})",
       {"<image>"}},
      {R"({"type":"resource","resource":{"uri":"file:///a.jpg","mimeType":"image/jpeg","blob":"Zg="}})",
       {"[file:///a.jpg: image/jpeg, left out: its data is not base64]"}},
      {R"({"type":"resource","resource":{"uri":"file:///a.bin","blob":"Zg=="}})",
       {"[file:///a.bin: binary data, left out]"}},
      {R"({"type":"resource","resource":{"uri":"file:///a.pdf","mimeType":"application/pdf","blob":"Zg=="}})",
       {"[file:///a.pdf: application/pdf, left out]"}},
      {R"({"type":"resource","resource":{"uri":"file:///a.png","mimeType":"IMAGE/PNG","blob":")" + png + R"("}})",
       {"[file:///a.png: IMAGE/PNG, left out]"}},
      {R"({"type":"resource_link","uri":"file:///a.txt","name":"a"})", {"[file:///a.txt (a)]"}},
      {R"({"type":"video","uri":"x"})", {"[video content, left out]"}},
      {R"({"uri":"x"})", {"[unknown content, left out]"}},
  };
  for (const Case& c : cases) {
    auto block = json::parse(c.block);
    ASSERT_TRUE(block.ok()) << c.block;
    // Each block is rendered as the only one of its result, so an earlier case cannot use up its
    // budget or add parts.
    EXPECT_EQ(part_texts(render_tool_result(result_of({*block}))), c.texts) << c.block;
  }
}

TEST(RenderToolResult, EmptyContentShowsStructuredContentOrNoOutput) {
  struct Case {
    std::string result;
    std::vector<std::string> texts;
  };
  // Structured content is a stand-by: it shows only when content is empty or missing, and one text
  // block is enough to suppress it. It is written pretty with sorted keys, so "a" comes before "b"
  // whatever the server's order. With neither of the two, the part says "(no output)".
  const std::vector<Case> cases = {
      {R"({"content":[],"structuredContent":{"b":[1,2],"a":"é"}})", {"{\n  \"a\": \"é\",\n  \"b\": [\n    1,\n    2\n  ]\n}"}},
      {R"({"content":[]})", {"(no output)"}},
      {R"({"structuredContent":{"n":1}})", {"{\n  \"n\": 1\n}"}},
      {R"({"content":[{"type":"text","text":"shown"}],"structuredContent":{"n":1}})", {"shown"}},
  };
  for (const Case& c : cases) {
    auto result = json::parse(c.result);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(part_texts(render_tool_result(*result)), c.texts) << c.result;
  }
  // The structured text stands outside the budget.
  json::Value big(json::Object{{"content", json::Value(json::Array{})},
                               {"structuredContent", json::Value(std::string(60'000, 'z'))}});
  // The 60,000 letters are written as a JSON string, so the two quotes make 60,002 bytes, with no
  // cut at 50,000 and no marker.
  EXPECT_EQ(part_texts(render_tool_result(big)).front().size(), 60'002U);
}

}  // namespace
}  // namespace zelto::mcp_tools
