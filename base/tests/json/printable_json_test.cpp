/*
 * Checks that printable_json replaces characters that do not print with Unicode escapes when they
 * stand inside JSON strings, and that the result still parses to the same value. One test compares
 * exact output for a table of texts; the other sends a value with awkward bytes through writing,
 * escaping and parsing.
 */
#include "base/src/json/printable_json.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"

namespace zelto::json {
namespace {

TEST(PrintableJson, EscapesWhatDoesNotPrintInsideStringsOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // A character past U+FFFF needs two escapes: U+E0001 less 0x10000 is 0xD0001, whose upper bits
  // give d800 + 340 = db40 and lower ten bits dc00 + 1 = dc01.
  const Case cases[] = {
      {"plain text and structure stay", "{\n  \"a\": [1, \"Grüße ✔\"]\n}", "{\n  \"a\": [1, \"Grüße ✔\"]\n}"},
      {"C1 controls", "\"\xc2\x9b" "2J\xc2\x85\"", R"("\u009b2J\u0085")"},
      {"separators and format marks", "\"\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xae\xe2\x81\xa6\"",
       R"("\u2028\u2029\u202e\u2066")"},
      {"DEL", "\"a\x7f" "b\"", R"("a\u007fb")"},
      {"past U+FFFF as a surrogate pair", "\"\xf3\xa0\x80\x81\"", R"("\udb40\udc01")"},
      {"a character past U+FFFF that prints stays", "\"\xf0\x9f\x98\x80\"", "\"\xf0\x9f\x98\x80\""},
      {"escapes already there stay, an escaped quote does not end the string",
       R"(["\\", "\"\u001b", "x"])" "\xc2\x9b", R"(["\\", "\"\u001b", "x"])" "\xc2\x9b"},
      {"an escaped quote then a control", "\"\\\"\xc2\x9b\"", R"("\"\u009b")"},
      {"a byte outside UTF-8", "\"a\xff" "b\"", R"("a\ufffdb")"},
      {"a raw C0 control inside a string", "\"\x1b\"", R"("\u001b")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printable_json(c.text), c.expected) << c.name;
  }
}

TEST(PrintableJson, ReadsAsTheSameValue) {
  // The literal is split after \x9b because a hex escape takes in the hex digits that follow, so
  // the 2 of 2J would join it.
  const std::string hostile = "a\x1b]0;title\x07\xc2\x9b" "2J\xe2\x80\xa8\xe2\x80\xae\x7f\xf3\xa0\x80\x81\xf0\x9f\x98\x80";
  const Value value(Object{{"name\xc2\x85", Value(hostile)}, {"list", Value(Array{Value(hostile), Value(1)})}});
  const std::string pretty = write_pretty(value);
  const auto read = parse(printable_json(pretty));
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(write_compact(*read), write_compact(value));
}

}  // namespace
}  // namespace zelto::json
