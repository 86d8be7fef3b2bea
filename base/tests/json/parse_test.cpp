/*
 * Holds the JSON parser to exact results: fault messages with their line and column, the nesting
 * limit, skipped white space, repeated keys and number values. Most tests go through parse_error,
 * which parses a text with parse, with parse_document into a fresh Document, and once more into a
 * Document that all tests share, and requires the three to agree. The tests of repeated keys and
 * numbers call parse alone. Accepted values are compared as compact text, so the results here also
 * rest on write_compact.
 */
#include "base/src/json/parse.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <map>
#include <string>
#include <vector>

#include "base/src/json/document.hpp"
#include "base/src/json/write.hpp"

namespace zelto::json {
namespace {

using namespace std::string_literals;

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// One document that every check parses into again, after whatever text
// came before (longer, with escapes, or refused).
Document& reused_document() {
  // Being static, it keeps its content from one test to the next, so what it holds before a call
  // depends on what ran earlier. It must be parsed into before its root is read, as parse_error
  // does.
  static Document document;
  return document;
}

// The error text of both parsers, which must agree, also when parsing into
// the reused document; "" when accepted, and then each document's value tree
// must be the parsed value.
std::string parse_error(std::string_view text) {
  auto value = parse(text);
  auto document = parse_document(text);
  Status reparsed = parse_document(text, reused_document());
  EXPECT_EQ(value.ok(), document.ok()) << text;
  EXPECT_EQ(value.ok(), reparsed.ok()) << text;
  // Messages are compared only when both sides refused, and values only when both accepted. A
  // disagreement between the two has already been reported by the checks of ok() above.
  if (!value.ok() && !document.ok()) {
    EXPECT_EQ(value.error().message(), document.error().message()) << text;
  }
  if (!value.ok() && !reparsed.ok()) {
    EXPECT_EQ(value.error().message(), reparsed.error().message()) << text;
  }
  if (value.ok() && document.ok()) {
    // The document keeps repeated keys while the parsed value doesn't, so the comparison goes
    // through to_value(), which drops the earlier repeats.
    EXPECT_EQ(write_compact(document->root().to_value()), write_compact(*value)) << text;
  }
  if (value.ok() && reparsed.ok()) {
    EXPECT_EQ(write_compact(reused_document().root().to_value()), write_compact(*value)) << text;
  }
  return value.ok() ? "" : value.error().message();
}

// Positions count from one. A text that ends too early is faulted one past its last byte, so tru
// gives column 4 and an empty text column 1. A wrong keyword is faulted at the first byte that
// differs, the x of trux, and a number out of range at its last byte, so 1e400 gives column 5.
TEST(Parse, RefusesWithExactMessagesAndPositions) {
  struct Case {
    // A std::string, because one input ends in a NUL byte, which a plain C string would lose.
    std::string input;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"  \n ", "EOF while parsing a value at line 2 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"'a'", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"Infinity", "expected value at line 1 column 1"},
      {"/* c */ 1", "expected value at line 1 column 1"},
      {"[1,,2]", "expected value at line 1 column 4"},
      {"\x01", "expected value at line 1 column 1"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul1", "expected ident at line 1 column 4"},
      {"[fals]", "expected ident at line 1 column 6"},
      {"tru", "EOF while parsing a value at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"-x", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 2"},
      {"-Infinity", "invalid number at line 1 column 2"},
      {"1.]", "invalid number at line 1 column 3"},
      {"1.", "invalid number at line 1 column 3"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e]", "invalid number at line 1 column 3"},
      {"1e+", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e+9999", "number out of range at line 1 column 8"},
      {"[1.7976931348623159e308]", "number out of range at line 1 column 23"},
      {"1" + std::string(400, '0'), "number out of range at line 1 column 401"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1, \n]", "trailing comma at line 2 column 1"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\u00\"", "invalid escape at line 1 column 6"},
      {"\"\\U0041\"", "invalid escape at line 1 column 3"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"[\"\x1f\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\ud800x\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "lone leading surrogate in hex escape at line 1 column 9"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800\\ud800\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uDFFF\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"a\xBF\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xC1\xBF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xE0\x80\xAF\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xF0\x82\x82\xAC\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xF5\x80\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xE2\x82\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xE2\x82", "invalid unicode code point at line 1 column 4"},
      {"\"\xF0\x9F\x98\"", "invalid unicode code point at line 1 column 5"},
      {"\xC3\xA9", "expected value at line 1 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1]x", "trailing characters at line 1 column 4"},
      {"{\"a\":1}}", "trailing characters at line 1 column 8"},
      {"truex", "trailing characters at line 1 column 5"},
      {"0x10", "trailing characters at line 1 column 2"},
      {"1.5.3", "trailing characters at line 1 column 4"},
      {"\"a\"\x00"s, "trailing characters at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 3"},
      {"[1,", "EOF while parsing a value at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 2"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 5"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 6"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 7"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 8"},
      {"\"abc", "EOF while parsing a string at line 1 column 5"},
      {"[\"" + std::string(20, 'a'), "EOF while parsing a string at line 1 column 23"},
      {"{\"" + std::string(20, 'k') + "\n\":1}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 23"},
      {"\"\\", "EOF while parsing a string at line 1 column 3"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 6"},
      {"\"\\ud800", "EOF while parsing a string at line 1 column 8"},
      {"\"\\ud800\\u", "EOF while parsing a string at line 1 column 10"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.input), c.error) << "input: " << c.input;
// GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
}
#pragma GCC diagnostic pop

// The third line of the first text is two blanks, a quote, the two bytes of é, a quote and a
// blank, which puts the 2 found in place of a colon at column 8.
TEST(Parse, CountsLinesByLineFeedsAndColumnsByBytes) {
  // CR is an ordinary byte of its line; é is two columns.
  EXPECT_EQ(parse_error("{\n  \"a\": 1,\r\n  \"é\" 2\n}"), "expected `:` at line 3 column 8");
  // The text ends just after a line feed, so the fault is at column 1 of the line which that feed
  // opens.
  EXPECT_EQ(parse_error("[\n1,\n2\n"), "EOF while parsing a list at line 4 column 1");
  EXPECT_EQ(parse_error("\n\n\n"), "EOF while parsing a value at line 4 column 1");
}

// White space is skipped in blocks; each run here is longer than a block,
// so the first other byte must still be found exactly, also a control byte
// that only looks blank (form feed, vertical tab, NUL).
TEST(Parse, SkipsLongRunsOfWhiteSpaceToTheFirstOtherByte) {
  const std::string blanks = " \t \r " + std::string(18, ' ') + "\t";  // 24 bytes, no line feed
  EXPECT_EQ(parse_error("[" + blanks + "1" + blanks + "," + blanks + "{" + blanks + "\"a\"" + blanks + ":" + blanks +
                        "2" + blanks + "}" + blanks + "]" + blanks),
            "");
  // The bracket and the 24 blanks take columns 1 to 25, so the other byte is at 26. On failure its
  // code is printed as a number, since a control byte wouldn't be readable.
  for (const char* other : {"\f", "\v", "\x01", "x"}) {
    EXPECT_EQ(parse_error("[" + blanks + other + "1]"), "expected value at line 1 column 26") << int(*other);
  }
  // The NUL is appended as a char, because as a string literal it would count as empty and add
  // nothing. It follows one bracket and 17 blanks, hence column 19.
  EXPECT_EQ(parse_error("[" + std::string(17, ' ') + '\0' + "1]"), "expected value at line 1 column 19");
  EXPECT_EQ(parse_error("1" + blanks + "x"), "trailing characters at line 1 column 26");
  // Line feeds lie before and between the long runs, so the line count must stay right while
  // blanks are skipped; the last line has 20 blanks and the text ends at column 21.
  EXPECT_EQ(parse_error("[\n" + std::string(40, ' ') + "1" + std::string(33, ' ') + "\n" + std::string(20, ' ')),
            "EOF while parsing a list at line 3 column 21");
  EXPECT_EQ(parse_error("{\"a\"" + blanks + "1}"), "expected `:` at line 1 column 29");
}

// `levels` nested containers around a 1, the i-th an object when
// `object(i)`; `opener` receives the offset of the last opening bracket.
template <class IsObject>
std::string nested(int levels, IsObject object, std::size_t& opener) {
  // Closers are collected in opening order and reversed at the end, so that the innermost
  // container closes first; this works because each closer is a single character. Two levels with
  // an object at index 1 give [{"k":1}] and an opener of 1. With zero levels opener is left as it
  // was.
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    opener = open.size();
    open += object(i) ? "{\"k\":" : "[";
    close += object(i) ? '}' : ']';
  }
  return open + "1" + std::string(close.rbegin(), close.rend());
}

// Arrays and objects count towards one shared limit, which the mixed shapes check: 127 open
// containers are accepted however they are combined, and the next opening bracket is refused.
TEST(Parse, ReadsNestingOf127AndRefusesThe128thBracket) {
  struct Shape {
    const char* name;
    bool (*object)(int);
  } shapes[] = {
      {"arrays", [](int) { return false; }},
      {"objects", [](int) { return true; }},
      {"alternating", [](int i) { return i % 2 == 1; }},
      {"arrays in objects", [](int i) { return i % 3 == 0; }},
  };
  for (const auto& shape : shapes) {
    std::size_t opener = 0;
    EXPECT_EQ(parse_error(nested(127, shape.object, opener)), "") << shape.name;
    std::string deep = nested(128, shape.object, opener);
    // The second call to nested has overwritten opener with the offset of the 128th bracket.
    // Adding one makes it a column, which holds because these texts have no line feed.
    EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column " + std::to_string(opener + 1))
        << shape.name;
  }
}

TEST(Parse, RefusesAHundredThousandBracketsAtTheLimit) {
  EXPECT_EQ(parse_error(std::string(100'000, '[')), "recursion limit exceeded at line 1 column 128");
  // Each opener is 5 bytes long, so the 128th bracket comes after 127 * 5 = 635 bytes, at column
  // 636. The limit is met long before the missing end of the text could be reported.
  EXPECT_EQ(parse_error(repeat("{\"a\":", 100'000)), "recursion limit exceeded at line 1 column 636");
}

TEST(Parse, AcceptsValidTexts) {
  struct Case {
    std::string input;
    std::string compact;
  } cases[] = {
      {"[]", "[]"},
      {"{}", "{}"},
      {" \t\r\n1 \t\r\n", "1"},
      {"null", "null"},
      {"[true,false]", "[true,false]"},
      {"\"\"", "\"\""},
      {"\"\\u0000\\u001f\"", "\"\\u0000\\u001f\""},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\\"\\\\/\\b\\f\\n\\r\\t\""},
      {"\"\\u00e9\\u20AC\"", "\"é€\""},
      {"\"\\ud83d\\ude00\"", "\"😀\""},
      {"\"\x7f é 😀 \xE2\x80\xA8\"", "\"\x7f é 😀 \xE2\x80\xA8\""},
      {"\"\xF4\x8F\xBF\xBF\"", "\"\xF4\x8F\xBF\xBF\""},
      {"{\"b\":1,\"a\":2,\"b\":3}", "{\"a\":2,\"b\":3}"},
      {"{\"\\u0069d\":1}", "{\"id\":1}"},
      {"[ 1 , [ ] , { } ]", "[1,[],{}]"},
      {"{ \"a\" : [ { \"b\" : null } ] }", "{\"a\":[{\"b\":null}]}"},
      // Plain strings longer than one 16-byte scan, and plain ones beside
      // strings that need decoding, in keys and values.
      {"{\"" + std::string(40, 'k') + "\":\"" + std::string(70, 'v') + "\",\"e\\u0073c\":\"a\\tb\",\"x\":\"\"}",
       "{\"esc\":\"a\\tb\",\"" + std::string(40, 'k') + "\":\"" + std::string(70, 'v') + "\",\"x\":\"\"}"},
      {"[\"" + std::string(15, 'a') + "\",\"" + std::string(16, 'b') + "\",\"" + std::string(17, 'c') + "\",\"\u00e9\"]",
       "[\"" + std::string(15, 'a') + "\",\"" + std::string(16, 'b') + "\",\"" + std::string(17, 'c') + "\",\"\u00e9\"]"},
  };
  for (const auto& c : cases) {
    // An assertion that stops the test, because the next line dereferences the result of parse,
    // which is only possible for an accepted text.
    ASSERT_EQ(parse_error(c.input), "") << c.input;
    EXPECT_EQ(write_compact(*parse(c.input)), c.compact) << c.input;
  }
}

// Objects small and large sort their keys one way: of repeated keys the
// last one stays, wherever in the text the repeats are.
TEST(Parse, KeepsTheLastOfRepeatedKeysInKeyOrderAtEverySize) {
  for (const int size : {2, 3, 15, 16, 17, 40}) {
    // 0 repeats no key, 1 repeats each key that has room for it, and 3 does so at every third
    // index.
    for (const int repeat_every : {0, 1, 3}) {
      std::string text = "{";
      std::map<std::string, int> expected;
      std::vector<Object::Member> members;
      // Goes up with each member written, so no two members share a value and the one that is kept
      // shows which repeat won.
      int value = 0;
      for (int i = size; i > 0; --i) {
        // Descending keys, some said again later with a new value.
        std::vector<int> keys{i};
        // Keys are written in descending order, so i + 2 has been written already whenever it is
        // within size. For size 3 with repeats at each index the text is k3:0, k2:1, k1:2, k3:3,
        // and the result must be k1:2, k2:1, k3:3.
        if (repeat_every > 0 && i % repeat_every == 0 && i + 2 <= size) keys.push_back(i + 2);
        for (const int key : keys) {
          const std::string name = "k" + std::to_string(key);
          if (text.size() > 1) text += ",";
          text += "\"" + name + "\":" + std::to_string(value);
          members.emplace_back(name, Value(std::uint64_t(value)));
          // Assigning through [] replaces an earlier value, which is the same rule of the last one
          // winning that the parser must follow. The increment has to come last, after the text
          // and the member list have used the value.
          expected[name] = value++;
        }
      }
      text += "}";
      std::string compact = "{";
      // The map orders names as strings, so k10 comes before k2, and the parsed object has to come
      // out in that order as well.
      for (const auto& [name, kept] : expected) {
        if (compact.size() > 1) compact += ",";
        compact += "\"" + name + "\":" + std::to_string(kept);
      }
      compact += "}";
      auto parsed = parse(text);
      ASSERT_TRUE(parsed.ok()) << text;
      EXPECT_EQ(write_compact(*parsed), compact) << text;
      // Building an object from members in text order, repeats included, must follow the same
      // rules as parsing. The list is moved from here, so this stays its last use in the round.
      EXPECT_EQ(write_compact(Value(Object::from_members(std::move(members)))), compact) << text;
    }
  }
}

TEST(Parse, ReadsNumbersByTheirLiteral) {
  struct Case {
    // Some literals test rounding. 9007199254740993.0 lies halfway between two doubles and goes to
    // the even one, ending in 992, but a single non-zero digit far behind the point tips it to
    // 994. In the same way the two literals near 2.47e-324 lie on either side of half the smallest
    // double, giving 5e-324 and 0.0. 1.7976931348623158e308 still rounds down to the largest
    // double, whereas the literal ending in 159e308 is refused as out of range above.
    std::string input;
    // The form of the literal decides first: a point or an exponent makes it floating, even for
    // 3.0 or 1E2. Without them it is an integer if it fits 64 bits, and floating if not, as with
    // 18446744073709551616. -0 becomes the unsigned 0, while -0.0 keeps its sign.
    Value::Kind kind;
    std::string compact;
  } cases[] = {
      {"0", Value::Kind::unsigned_integer, "0"},
      {"-0", Value::Kind::unsigned_integer, "0"},
      {"18446744073709551615", Value::Kind::unsigned_integer, "18446744073709551615"},
      {"18446744073709551616", Value::Kind::floating, "1.8446744073709552e+19"},
      {"-9223372036854775808", Value::Kind::signed_integer, "-9223372036854775808"},
      {"-9223372036854775809", Value::Kind::floating, "-9.223372036854776e+18"},
      {"123456789012345678901234567890", Value::Kind::floating, "1.2345678901234568e+29"},
      {"-0.0", Value::Kind::floating, "-0.0"},
      {"0e0", Value::Kind::floating, "0.0"},
      {"1E2", Value::Kind::floating, "100.0"},
      {"1.5e+3", Value::Kind::floating, "1500.0"},
      {"3.0", Value::Kind::floating, "3.0"},
      {"0.1", Value::Kind::floating, "0.1"},
      {"1e-400", Value::Kind::floating, "0.0"},
      {"-1e-400", Value::Kind::floating, "-0.0"},
      {"0." + std::string(400, '0') + "1", Value::Kind::floating, "0.0"},
      {"5e-324", Value::Kind::floating, "5e-324"},
      {"2.4703282292062328e-324", Value::Kind::floating, "5e-324"},
      {"2.4703282292062327e-324", Value::Kind::floating, "0.0"},
      {"1.7976931348623157e308", Value::Kind::floating, "1.7976931348623157e+308"},
      {"1.7976931348623158e308", Value::Kind::floating, "1.7976931348623157e+308"},
      {"1e-99999999999999999999", Value::Kind::floating, "0.0"},
      // Correct rounding at a halfway case needing all digits.
      {"9007199254740993", Value::Kind::unsigned_integer, "9007199254740993"},
      {"9007199254740993.0", Value::Kind::floating, "9007199254740992.0"},
      {"9007199254740993.00000000000000000001", Value::Kind::floating, "9007199254740994.0"},
  };
  for (const auto& c : cases) {
    auto value = parse(c.input);
    ASSERT_TRUE(value.ok()) << c.input << ": " << value.error().message();
    EXPECT_EQ(value->kind(), c.kind) << c.input;
    // Comparing text also catches a lost sign of zero, which comparing doubles would miss, since
    // -0.0 == 0.0.
    EXPECT_EQ(write_compact(*value), c.compact) << c.input;
  }
}

}  // namespace
}  // namespace zelto::json
