/*
 * Checks the helpers that build tool results: plain text, errors, replaced details, and the
 * message for arguments that fail to decode. The result tests read the text through only_text,
 * which also checks that there is exactly one text part; the last test decodes into a small record
 * to obtain real decoding errors.
 */
#include "agent/src/tool/tool_results.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/src/json/record.hpp"

namespace zelto::agent {
namespace {

// The arguments of a tool that decodes them into a record.
struct ReadArguments {
  std::string path;
};

}  // namespace
}  // namespace zelto::agent

// A specialization has to stand in a namespace that encloses the template, so the zelto::agent
// namespaces are closed before it and opened again after it. It must also come before the first
// from_value<ReadArguments>, which looks up the fields through it.
template <>
inline constexpr auto zelto::json::fields<zelto::agent::ReadArguments> =
    zelto::json::record("ReadArguments", zelto::json::field("path", &zelto::agent::ReadArguments::path));

namespace zelto::agent {
namespace {

std::string only_text(const ToolResult& result) {
  EXPECT_EQ(result.content.size(), 1u);
  // EXPECT_EQ records a failure but goes on, so this check keeps content[0] and std::get from
  // being used on a result of another shape. The text returned then fails the caller's comparison
  // too.
  if (result.content.size() != 1 || !std::holds_alternative<TextPart>(result.content[0])) return "<not one text>";
  return std::get<TextPart>(result.content[0]).text.str();
}

// Plain results carry null as their details, but an error carries an empty object; the two are
// different JSON values, so the table tells them apart.
TEST(ToolResults, BuildOneTextPartWithTheirDetailsAndFlags) {
  struct Case {
    const char* name;
    ToolResult result;
    std::string text;
    json::Value details;
    bool is_error;
  } cases[] = {
      {"text", tool_result_text("hello"), "hello", json::Value(), false},
      {"empty text", tool_result_text(""), "", json::Value(), false},
      {"from string", tool_result_from_string(std::string(100, 'x')), std::string(100, 'x'), json::Value(), false},
      {"empty string", tool_result_from_string(""), "", json::Value(), false},
      {"error", tool_error_result("It failed."), "It failed.", json::Value(json::Object{}), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(only_text(c.result), c.text) << c.name;
    EXPECT_EQ(c.result.details.get(), c.details) << c.name;
    EXPECT_EQ(c.result.structured, std::nullopt) << c.name;
    EXPECT_EQ(c.result.is_error, c.is_error) << c.name;
    EXPECT_FALSE(c.result.terminate) << c.name;
  }
}

TEST(ToolResults, WithDetailsReplacesOnlyTheDetails) {
  ToolResult error = tool_error_result("It failed.");
  ToolResult replaced = tool_result_with_details(error, json::Object{{"exit_code", 2}});
  EXPECT_EQ(replaced.details.get(), json::Value(json::Object{{"exit_code", 2}}));
  EXPECT_EQ(only_text(replaced), "It failed.");
  EXPECT_TRUE(replaced.is_error);
  // Null is a replacement like any other: it clears the details set before and does not mean "keep
  // them".
  EXPECT_EQ(tool_result_with_details(replaced, json::Value()).details.get(), json::Value());
}

TEST(ToolResults, InvalidArgumentsTextNamesTheDecodingError) {
  struct Case {
    json::Value arguments;
    const char* text;
  } cases[] = {
      {json::Object{}, "Invalid arguments: missing field `path`"},
      {json::Object{{"path", 5}}, "Invalid arguments: invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    auto decoded = json::from_value<ReadArguments>(c.arguments);
    // error() may be read only from a failed decode, so a case that decodes by mistake ends the
    // test here.
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(invalid_arguments_text(decoded.error()), c.text);
  }
}

}  // namespace
}  // namespace zelto::agent
