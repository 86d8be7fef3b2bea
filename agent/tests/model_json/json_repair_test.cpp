#include "agent/src/model_json/json_repair.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/src/json/write.hpp"

namespace zelto::agent {
namespace {

TEST(EscapeControlCharacters, EscapesInsideStringsOnly) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"{\"a\":\"x\ny\"}", R"({"a":"x\ny"})"},
      {"\"\b\t\f\r\"", R"("\b\t\f\r")"},
      {"\"\x01\x1f\"", R"("\u0001\u001f")"},
      {std::string("\"\0\"", 3), R"("\u0000")"},
      {"\"\x7f é\"", "\"\x7f é\""},
      // Valid escapes are copied with their backslash.
      {R"("\"\/\\\b\f\n\r\t")", R"("\"\/\\\b\f\n\r\t")"},
      {R"("\u00e9\uABCD")", R"("\u00e9\uABCD")"},
      // A surrogate pair is one character; half of one names none.
      {R"("\ud83d\ude00 \uD83D\uDE00")", R"("\ud83d\ude00 \uD83D\uDE00")"},
      {R"("a\ud800b")", R"("a\ufffdb")"},
      {R"("a\udc00\ud800")", R"("a\ufffd\ufffd")"},
      {R"("\ud800\u0041\udbff\ud83d\ude00")", R"("\ufffd\u0041\ufffd\ud83d\ude00")"},
      {R"("\ud800\n")", R"("\ufffd\n")"},
      // Any other backslash is doubled, then the next character read normally.
      {R"("\q")", R"("\\q")"},
      {R"("\u12" x)", R"("\\u12" x)"},
      {"\"\\u12\"\n", "\"\\\\u12\"\n"},  // the quote closed the string: LF outside
      {"\"\\\n\"", R"("\\\n")"},
      {R"("ab\)", R"("ab\\)"},
      {R"(\)", R"(\)"},  // outside a string nothing changes
      // Outside strings everything is left alone.
      {"{\t\"a\" :\n1}", "{\t\"a\" :\n1}"},
      {"", ""},
      {"\"open\nstring", "\"open\\nstring"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_control_characters_in_strings(c.text), c.expected)
        << ::testing::PrintToString(c.text);
  }
}

TEST(ParseJsonRepaired, RepairsOnlyWhatTheRepairChanges) {
  struct Case {
    std::string text;
    const char* value;  // compact text, or nullptr when it fails
    const char* error;
  } cases[] = {
      {R"({"a":[1,2.0]})", R"({"a":[1,2.0]})", nullptr},
      {"{\"a\":\"x\ny\"}", R"({"a":"x\ny"})", nullptr},
      {"{\"a\":\"tab\there\\q\"}", R"({"a":"tab\there\\q"})", nullptr},
      {R"({"text":"He\ud83dllo \ud83d\ude00"})", "{\"text\":\"He\uFFFDllo \U0001F600\"}", nullptr},
      // The repair leaves a trailing comma alone: the first error stands.
      {R"({"a":1,})", nullptr, "trailing comma at line 1 column 8"},
      {"[1,]", nullptr, "trailing comma at line 1 column 4"},
      // The repair changed something but the text still fails: its error.
      {"{\"a\":\"x\n\",}", nullptr, "trailing comma at line 1 column 12"},
      {"", nullptr, "EOF while parsing a value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    const Result<json::Value> result = parse_json_repaired(c.text);
    if (c.value) {
      ASSERT_TRUE(result.ok()) << ::testing::PrintToString(c.text) << ": " << result.error().message();
      EXPECT_EQ(json::write_compact(*result), c.value);
    } else {
      ASSERT_FALSE(result.ok()) << ::testing::PrintToString(c.text);
      EXPECT_EQ(result.error().message(), c.error) << ::testing::PrintToString(c.text);
    }
  }
}

}  // namespace
}  // namespace zelto::agent
