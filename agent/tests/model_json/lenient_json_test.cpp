/*
 * Feeds cut-off and malformed JSON to the lenient reader and pins down how much of it is kept. The
 * main table holds pairs of texts: the lenient result of the first must match what the strict
 * parser makes of the second, both in written form and in kind. The nesting test checks where the
 * reader stops going deeper. The last test calls the single readers on a CharCursor to check where
 * each leaves it, which the results of whole texts cannot show.
 */
#include "agent/src/model_json/lenient_json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"

namespace zelto::agent {
namespace {

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

constexpr const char* fails = nullptr;

// Expected values are strict JSON texts; nullptr means the reader fails.
TEST(LenientJson, ReadsTheBestValueOfCutOffAndBrokenText) {
  // A dangling point or exponent is dropped from a number, so 12.5e gives 12.5, but 012 and 1-2
  // fail as a whole instead of being read as a shorter number. At the root such a failure fails
  // the whole text. An escaped surrogate pair leaves nothing behind, while the same character
  // written raw is kept.
  struct Case {
    std::string text;
    const char* expected;
  } cases[] = {
      // Cut-off objects.
      {R"({"path":"a.txt","content":"hel)", R"({"content":"hel","path":"a.txt"})"},
      {R"({"a":1,"bc)", R"({"a":1})"},
      {R"({"a":1,"b":)", R"({"a":1})"},
      {R"({"a":1,"b": )", R"({"a":1})"},
      {R"({"a":1,"b")", R"({"a":1})"},
      {R"({"a":{"b":[1,{"c":"d)", R"({"a":{"b":[1,{"c":"d"}]}})"},
      {"{", "{}"},
      // Numbers cut in their fraction or exponent.
      {R"({"a":12.5e)", R"({"a":12.5})"},
      {R"({"a":-0.5e-)", R"({"a":-0.5})"},
      {R"({"a":1.)", R"({"a":1})"},
      // A failing member value drops it and everything after it.
      {R"({"a":1,"b":-)", R"({"a":1})"},
      {R"({"a":1,"b":tr)", R"({"a":1})"},
      {R"({"a":1,"b":tx,"c":2})", R"({"a":1})"},
      {R"({"a":1,"b":1-2,"c":2})", R"({"a":1})"},
      {R"({"a":1,"b":x})", R"({"a":1})"},
      // Keys.
      {R"({a:1})", "{}"},
      {R"({"a":1,b:2})", R"({"a":1})"},
      {R"({"a" 1})", "{}"},
      {R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
      {R"({"a":1 "b":2})", R"({"a":1,"b":2})"},
      {R"({,,"a":1,})", R"({"a":1})"},
      // Arrays.
      {"[1 2,,3", "[1,2,3]"},
      {"[1,2", "[1,2]"},
      {"[1,-", "[1]"},
      {"[1,-,3]", "[1]"},
      {"[nul", "[]"},
      {"[nulx, 1]", "[]"},
      {"[true,false,null]", "[true,false,null]"},
      {"[", "[]"},
      // Text after the value is ignored; leading white space is skipped.
      {R"({"a":1} trailing)", R"({"a":1})"},
      {"[1]]", "[1]"},
      {"\u3000\u2028 \t\"s\" x", R"("s")"},
      {"", fails},
      {" \n\u00A0\u3000", fails},
      // Literals.
      {"true", "true"},
      {"falsey", "false"},
      {"null", "null"},
      {"tr", fails},
      {"nul", fails},
      {"x", fails},
      {"}", fails},
      // Numbers.
      {"0", "0"},
      {"-7", "-7"},
      {"-0", "0"},
      {"1e5", "100000.0"},
      {"2.50", "2.5"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {"012", fails},
      {"1e400", fails},
      {"-", fails},
      {"1-2", fails},
      {"+1", fails},
      // Strings.
      {R"("a\qb")", R"("a\\qb")"},
      {R"("ab\)", R"("ab")"},
      {R"("\u00e9")", R"("é")"},
      {R"("\u00E9\u+0e9")", R"("éé")"},
      {R"("x\ud83d\ude00y")", R"("xy")"},
      {R"("ab\u12)", R"("ab")"},
      {R"("ab\u00")", R"("ab")"},
      {R"("\u12"x"rest)", R"("")"},
      {R"("\uzzzz!")", R"("!")"},
      {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
      {"\"line\nbreak\ttab\x01\"", R"("line\nbreak\ttab\u0001")"},
      {"\"cut", R"("cut")"},
      {"\"bad \xFF byte\"", R"("bad � byte")"},
      {"\"\\\xFF\"", R"("\\�")"},
      {"\"é😀\"", R"("é😀")"},
  };
  for (const Case& c : cases) {
    const std::optional<json::Value> value = parse_lenient_json(c.text);
    // This compares pointers, so a row expecting the text null still demands a value, and only a
    // null pointer stands for failure.
    if (c.expected == fails) {
      // The message is built only when a value came back by mistake; value_or keeps the expression
      // valid either way.
      EXPECT_FALSE(value.has_value()) << ::testing::PrintToString(c.text) << " gave "
                                      << json::write_compact(value.value_or(json::Value()));
      continue;
    }
    ASSERT_TRUE(value.has_value()) << ::testing::PrintToString(c.text);
    Result<json::Value> expected = json::parse(c.expected);
    ASSERT_TRUE(expected.ok()) << c.expected;
    EXPECT_EQ(json::write_compact(*value), json::write_compact(*expected))
        << ::testing::PrintToString(c.text);
    // Equal text is not enough: the number must also be held as the same kind the strict parser
    // picks.
    EXPECT_EQ(value->kind(), expected->kind()) << ::testing::PrintToString(c.text);
  }
}

// 127 levels are read, as the strict parser reads them; the 128th opening
// bracket fails as a value, so its container ends with what it has read.
TEST(LenientJson, ReadsNestingTo127Levels) {
  // At depth 127 the end of the text closes the open arrays. At 128 the innermost bracket fails
  // and is dropped, which leaves the 127th array empty, so the three depths share one expected
  // text.
  const std::string levels_127 = repeated("[", 127) + repeated("]", 127);
  for (int depth : {127, 128, 100000}) {
    const std::optional<json::Value> value = parse_lenient_json(repeated("[", depth));
    ASSERT_TRUE(value.has_value()) << depth;
    EXPECT_EQ(json::write_compact(*value), levels_127) << depth;
  }
  // 70 pairs would open 140 levels. 63 pairs use levels 1 to 126, the 64th object is level 127,
  // and its array would be level 128. That value fails, so its key goes too and the object ends as
  // {}.
  const std::optional<json::Value> mixed = parse_lenient_json(repeated("{\"a\":[", 70));
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(json::write_compact(*mixed),
            repeated("{\"a\":[", 63) + "{}" + repeated("]}", 63));
}

TEST(LenientJson, CursorPositionsAfterEachReader) {
  struct Case {
    std::string text;
    std::size_t offset_after;
  } literal_cases[] = {
      {"true,", 4},
      {"tr", 2},   // cut off by the end: moves to the end
      {"tx", 0},   // stays
      {"t", 1},
      {"trux", 0},
  };
  for (const Case& c : literal_cases) {
    CharCursor cursor(c.text);
    // The returned value is ignored here; only the cursor matters.
    parse_lenient_literal(cursor, "true", json::Value(true));
    EXPECT_EQ(cursor.offset(), c.offset_after) << c.text;
  }

  CharCursor string_cursor(R"("ab"cd)");
  EXPECT_EQ(parse_lenient_string(string_cursor), "ab");
  // Just past the closing quote, with cd left unread.
  EXPECT_EQ(string_cursor.offset(), 4u);

  CharCursor other(" 1");  // no white space is skipped before a value
  EXPECT_FALSE(parse_lenient_value(other).has_value());
  EXPECT_EQ(other.offset(), 0u);

  CharCursor number("12.5e,");
  EXPECT_EQ(parse_lenient_value(number), json::Value(12.5));
  // The useless e is consumed although the value is 12.5, so the cursor stands on the comma.
  EXPECT_EQ(number.offset(), 5u);

  CharCursor array("[1,-] 9");
  // The failing element ends the array and uses up the rest of the text, including the 9 after the
  // bracket.
  EXPECT_EQ(parse_lenient_value(array), json::Value(json::Array{1}));
  EXPECT_TRUE(array.at_end());
}

}  // namespace
}  // namespace zelto::agent
