/*
 * Checks what parse_document gives: nodes that keep the input's order, repeats and source spans,
 * scalars with their conversions, and line and column positions. The tests walk from root()
 * through members() or elements() and compare nodes with pieces of the input, then use to_value()
 * to check the plain value tree made from the same nodes. In each test the text and the document
 * outlive the nodes taken from them.
 */
#include "base/src/json/document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/src/json/write.hpp"

namespace zelto::json {
namespace {

TEST(Document, KeepsMembersInInputOrderWithRepeatsAndSpans) {
  const std::string text = "{\"b\": 1, \"a\\u0041\": [true, null], \"b\": {\"x\": \"y\\n\"}}";
  auto document = parse_document(text);
  ASSERT_TRUE(document.ok()) << document.error().message();
  Node root = document->root();
  ASSERT_TRUE(root.is_object());
  EXPECT_EQ(root.size(), 3u);
  EXPECT_EQ(root.span(), (Span{0, text.size()}));

  struct Expected {
    std::string name, key_source, value_source;
  } expected[] = {
      {"b", "\"b\"", "1"},
      {"aA", "\"a\\u0041\"", "[true, null]"},
      {"b", "\"b\"", "{\"x\": \"y\\n\"}"},
  };
  std::size_t i = 0;
  for (Node::Member member : root.members()) {
    ASSERT_LT(i, std::size(expected));
    EXPECT_EQ(member.name(), expected[i].name);
    EXPECT_EQ(member.key.source(), expected[i].key_source);
    EXPECT_EQ(member.value.source(), expected[i].value_source);
    // last() is the offset of the final byte itself, here the closing quote, whereas the second
    // number of a Span is one past the end.
    EXPECT_EQ(text[member.key.span().last()], '"');
    ++i;
  }
  EXPECT_EQ(i, 3u);

  std::vector<Node> elements;
  for (Node element : (*std::next(root.members().begin())).value.elements()) elements.push_back(element);
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_TRUE(elements[0].as_bool());
  EXPECT_TRUE(elements[1].is_null());
  // The array opens at offset 20, true takes 21 to 24, and null takes 27 to 30, so its span ends
  // at 31.
  EXPECT_EQ(elements[1].span(), (Span{27, 31}));

  Node inner = (*std::next(root.members().begin(), 2)).value;
  EXPECT_EQ((*inner.members().begin()).value.as_string(), "y\n");

  // The value tree keeps the last of the repeated keys.
  EXPECT_EQ(write_compact(root.to_value()), "{\"aA\":[true,null],\"b\":{\"x\":\"y\\n\"}}");
  EXPECT_EQ(write_compact(inner.to_value()), "{\"x\":\"y\\n\"}");
}

TEST(Document, GivesScalarsTheirKindsValuesAndSpans) {
  const std::string text = " [18446744073709551615, -5, 2.5e0, \"\", \"é\", false, [], {}] ";
  auto document = parse_document(text);
  ASSERT_TRUE(document.ok()) << document.error().message();
  Node root = document->root();
  // The blank at either end of the text is not part of the root's span.
  EXPECT_EQ(root.span(), (Span{1, text.size() - 1}));
  std::vector<Node> e;
  for (Node element : root.elements()) e.push_back(element);
  ASSERT_EQ(e.size(), 8u);
  EXPECT_EQ(e[0].unsigned_value(), UINT64_MAX);
  // A conversion that can't hold the value gives nullopt: 2^64-1 is too large for a signed 64-bit
  // integer. The integer -5 does convert to a double.
  EXPECT_EQ(e[0].as_i64(), std::nullopt);
  EXPECT_EQ(e[1].signed_value(), -5);
  EXPECT_EQ(e[1].as_u64(), std::nullopt);
  EXPECT_EQ(e[1].as_f64(), -5.0);
  EXPECT_EQ(e[2].float_value(), 2.5);
  EXPECT_EQ(e[2].as_i64(), std::nullopt);
  EXPECT_EQ(e[2].source(), "2.5e0");
  EXPECT_EQ(e[3].as_string(), "");
  EXPECT_EQ(e[4].as_string(), "é");
  EXPECT_FALSE(e[5].as_bool());
  EXPECT_TRUE(e[6].is_array());
  EXPECT_EQ(e[6].size(), 0u);
  EXPECT_EQ(e[6].elements().begin(), e[6].elements().end());
  EXPECT_TRUE(e[7].is_object());
  EXPECT_EQ(e[7].source(), "{}");
  EXPECT_EQ(write_compact(root.to_value()), "[18446744073709551615,-5,2.5,\"\",\"é\",false,[],{}]");
}

TEST(Document, PositionsCountLinesAndBytes) {
  const std::string text = "{\n  \"a\": 1\n}";
  auto document = parse_document(text);
  ASSERT_TRUE(document.ok());
  EXPECT_EQ(document->position(0), (TextPosition{1, 1}));
  EXPECT_EQ(document->position(5), (TextPosition{2, 4}));
  EXPECT_EQ(document->position(text.size()), (TextPosition{3, 2}));
  EXPECT_EQ(document->error_at("missing field `b`", text.size() - 1).message(),
            "missing field `b` at line 3 column 1");
}

}  // namespace
}  // namespace zelto::json
