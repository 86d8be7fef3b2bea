/*
 * Checks how a script's text is split into an optional first line of JSON options and the source
 * that remains, and which message each refused input gets. A table runs the parser over both
 * outcomes. Its expected messages come from the parser's own constants and from the JSON reader,
 * so they follow a change of wording; the second test spells some of them out to pin the wording
 * itself.
 */
#include "agent/src/codemode/source.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"

namespace zelto::codemode {
namespace {

// The text must be invalid JSON, as the error is taken without a check.
std::string reader_message(std::string_view json) { return json::parse(json).error().message(); }

// Rows fill the fields by position, so a new field belongs at the end. An option left at nullopt
// means the parser must report it as absent, which is not the same as 0.
struct Case {
  std::string name;
  std::string text;
  std::string error;  // empty: parses
  std::string source = "";
  std::optional<std::uint64_t> max_output_tokens = std::nullopt;
  std::optional<std::uint64_t> timeout_ms = std::nullopt;
};

// When several things are wrong the order of the checks decides the message: unknown keys come
// before bad values, and max_output_tokens comes before timeout_ms.
TEST(ParseScriptOptions, Table) {
  const std::string empty(kEmptySourceMessage);
  const std::string alone(kOptionsWithoutSourceMessage);
  const std::string tokens(kMaxOutputTokensMessage);
  const std::string timeout(kTimeoutMessage);
  const Case cases[] = {
      {"empty", "", empty},
      {"blanks and line breaks", "  \n\t\r\n  ", empty},
      {"unicode white space only", "\xE3\x80\x80\xC2\xA0", empty},
      {"no options", "return 1", "", "return 1"},
      {"empty options", "// @options: {}\nreturn 1", "", "\nreturn 1"},
      {"both values", "// @options: {\"max_output_tokens\": 7, \"timeout_ms\": 5000}\nreturn 1", "", "\nreturn 1", 7, 5000},
      {"leading blanks and trailing CRs", "   // @options: {\"timeout_ms\": 9}\r\r\nx()", "", "\nx()", std::nullopt, 9},
      {"no blank after slashes", "//@options: {\"foo\": 1}\nx()", "", "//@options: {\"foo\": 1}\nx()"},
      {"capital O", "// @Options: {\"foo\": 1}\nx()", "", "// @Options: {\"foo\": 1}\nx()"},
      {"options on line 2", "x()\n// @options: {\"foo\": 1}", "", "x()\n// @options: {\"foo\": 1}"},
      {"options line alone", "// @options: {}", alone},
      {"options then blanks", "// @options: {}\n  \n\t\n", alone},
      {"not JSON", "// @options: {\"max_output_tokens\": \nx()", std::string(kOptionsNotJsonMessage) + reader_message("{\"max_output_tokens\":")},
      {"array", "// @options: [1]\nx()", std::string(kOptionsNotObjectMessage)},
      {"unknown keys in byte order", "// @options: {\"foo\": 1, \"bar\": 2}\nx()", std::string(kOptionsUnknownKeyMessage) + "bar`"},
      {"unknown key before bad value", "// @options: {\"max_output_tokens\": -1, \"zzz\": 2}\nx()", std::string(kOptionsUnknownKeyMessage) + "zzz`"},
      {"tokens 0", "// @options: {\"max_output_tokens\": 0}\nx()", "", "\nx()", 0},
      {"tokens 1.5", "// @options: {\"max_output_tokens\": 1.5}\nx()", tokens},
      {"tokens 1e3", "// @options: {\"max_output_tokens\": 1e3}\nx()", tokens},
      {"tokens -1", "// @options: {\"max_output_tokens\": -1}\nx()", tokens},
      {"tokens string", "// @options: {\"max_output_tokens\": \"100\"}\nx()", tokens},
      {"tokens null", "// @options: {\"max_output_tokens\": null}\nx()", tokens},
      {"tokens before timeout", "// @options: {\"max_output_tokens\": null, \"timeout_ms\": 0}\nx()", tokens},
      {"timeout 1", "// @options: {\"timeout_ms\": 1}\nx()", "", "\nx()", std::nullopt, 1},
      {"timeout max", "// @options: {\"timeout_ms\": 2147483647}\nx()", "", "\nx()", std::nullopt, 2147483647},
      {"timeout 0", "// @options: {\"timeout_ms\": 0}\nx()", timeout},
      {"timeout over", "// @options: {\"timeout_ms\": 2147483648}\nx()", timeout},
      {"timeout 1e3", "// @options: {\"timeout_ms\": 1e3}\nx()", timeout},
      {"timeout 1000.0", "// @options: {\"timeout_ms\": 1000.0}\nx()", timeout},
      {"timeout null", "// @options: {\"timeout_ms\": null}\nx()", timeout},
  };
  for (const auto& c : cases) {
    auto parsed = parse_script_options(c.text);
    if (!c.error.empty()) {
      // An ASSERT ends the whole test, so rows after a failing one are not run; the name tells
      // which row it was.
      ASSERT_FALSE(parsed.ok()) << c.name;
      EXPECT_EQ(parsed.error().message(), c.error) << c.name;
      // A refused text has no parsed value, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error().message();
    EXPECT_EQ(parsed->source, c.source) << c.name;
    EXPECT_EQ(parsed->max_output_tokens, c.max_output_tokens) << c.name;
    EXPECT_EQ(parsed->timeout_ms, c.timeout_ms) << c.name;
  }
}

TEST(ParseScriptOptions, MessagesAreExact) {
  EXPECT_EQ(kEmptySourceMessage,
            "Expected JavaScript source text (non-empty). Provide JS only, optionally with a first line "
            "`// @options: {\"max_output_tokens\": 1000}`.");
  // "foo" comes first in the text, yet "bar" is reported: the unknown keys are taken in byte
  // order.
  auto bar = parse_script_options("// @options: {\"foo\": 1, \"bar\": 2}\nx()");
  EXPECT_EQ(bar.error().message(), "@options only supports `max_output_tokens` and `timeout_ms`; got `bar`");
  auto cut = parse_script_options("// @options: {\"a\"\nx()");
  // Only the beginning is fixed here, because the JSON reader's own message follows it.
  EXPECT_TRUE(cut.error().message().starts_with(
      "@options must be valid JSON with supported fields `max_output_tokens` and `timeout_ms`: "));
}

}  // namespace
}  // namespace zelto::codemode
