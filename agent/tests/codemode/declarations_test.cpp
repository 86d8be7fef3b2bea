/*
 * Checks the text built from JSON Schemas and tool names: TypeScript types, tool declarations,
 * output summaries, doc comments and JavaScript identifiers. Schemas are given as JSON text,
 * parsed by json_value, and the results are mainly compared as exact strings, so spacing, line
 * breaks and member order are pinned too. The declaration and summary tests contain the same type
 * text as the first ones, so a change to it shows up in several places.
 */
#include "agent/src/codemode/declarations.hpp"

#include <gtest/gtest.h>

#include "base/tests/support/json_text.hpp"

namespace zelto::codemode {
namespace {

using testing::json_value;

// Renders under the usual argument limit, past which the answer is plain unknown, so the schemas
// given here must stay small.
std::string type_of(std::string_view schema_text) {
  return tool_input_type(json_value(schema_text), kDeclarationArgumentLimit);
}

// A reference back to the root is opened once and then becomes unknown, which keeps a recursive
// schema finite. In a pointer, ~1 stands for a slash and %20 for a space. A missing target or
// another document gives unknown, and a $ref that is no string yields to the type beside it.
TEST(SchemaToTypeScript, Table) {
  struct Case {
    std::string schema;
    std::string type;
  };
  // Members come out in name order: limit stands before path although the schema writes path
  // first. One description is enough to put the whole object on several lines. Repeated
  // alternatives collapse, and {} turns a union into unknown but drops out of an allOf.
  const Case cases[] = {
      {R"({"type":"object","properties":{"path":{"type":"string"},"limit":{"type":"integer"}},"required":["path"]})",
       "{ limit?: number; path: string; }"},
      {R"({"type":"object","properties":{"path":{"type":"string","description":"File to read"},"limit":{"type":"integer"}},"required":["path"]})",
       "{\n  limit?: number;\n  // File to read\n  path: string;\n}"},
      {R"({"type":"array","items":{"enum":["asc","desc"]}})", R"(Array<"asc" | "desc">)"},
      {R"({"anyOf":[{"type":"string"},{"type":"null"},{"type":"string"}]})", "string | null"},
      {R"({"allOf":[{"type":"object","properties":{"a":{"type":"string"}}},{"type":["string","number"]}]})",
       "{ a?: string; } & (string | number)"},
      {R"({"type":"object","properties":{"child":{"$ref":"#"}}})", "{ child?: { child?: unknown; }; }"},
      {R"({"type":"object"})", "{ [key: string]: unknown; }"},
      {R"({"type":"object","additionalProperties":false})", "{}"},
      {R"({"type":"object","properties":{"max-items":{"type":"integer"}}})", R"({ "max-items"?: number; })"},
      {R"({"type":"integer"})", "number"},
      {R"({"type":"number"})", "number"},
      {R"({"enum":[]})", "never"},
      {R"({"anyOf":[]})", "never"},
      {R"({"allOf":[]})", "unknown"},
      {R"({"allOf":[{}, {"type":"string"}]})", "string"},
      {R"({"anyOf":[{"type":"string"},{}]})", "unknown"},
      {R"({"type":["string","null"]})", "string | null"},
      {R"({"type":["array"],"items":{"type":"number"}})", "Array<number>"},
      {R"({"$defs":{"a/b":{"type":"boolean"}},"$ref":"#/$defs/a~1b"})", "boolean"},
      {R"({"$defs":{"x y":{"type":"null"}},"$ref":"#/$defs/x%20y"})", "null"},
      {R"({"$ref":"#/$defs/missing"})", "unknown"},
      {R"({"$ref":"other.json#/a"})", "unknown"},
      {R"({"$ref":5,"type":"string"})", "string"},
      {R"({"const":{"b":1,"a":[true,null]}})", R"({"a":[true,null],"b":1})"},
      {R"({"enum":[1.0,1e300,"x"]})", "1.0 | 1e+300 | \"x\""},
      {"false", "never"},
      {"true", "unknown"},
      {"{}", "unknown"},
      {"[1]", "unknown"},
      {R"({"type":"date"})", "unknown"},
      {R"({"type":"array"})", "unknown[]"},
      {R"({"type":"array","items":true})", "Array<unknown>"},
      {R"({"type":"array","prefixItems":[{"type":"string"},{"type":"number"}]})", "[string, number]"},
      {R"({"type":"array","items":[{"type":"boolean"}]})", "[boolean]"},
      {R"({"required":["a"]})", "{ [key: string]: unknown; }"},
      {R"({"properties":{"a":{}},"required":["a","b"]})", "{ a: unknown; }"},
      {R"({"type":"object","properties":{"a":{"type":"string"}},"additionalProperties":{"type":"number"}})",
       "{ a?: string; [key: string]: number; }"},
      {R"({"items":{"type":"string"}})", "Array<string>"},
  };
  for (const auto& c : cases) EXPECT_EQ(type_of(c.schema), c.type) << c.schema;
}

TEST(SchemaToTypeScript, NestedMultiLineTypesAndIndexSignature) {
  // A nested several-line member moves right; the index signature keeps its
  // own line breaks.
  EXPECT_EQ(type_of(R"({"type":"object","properties":{"o":{"type":"object","properties":{
                        "x":{"type":"string","description":"X"}}}}})"),
            "{ o?: {\n  // X\n  x?: string;\n}; }");
  // The description is split at its line breaks, the pieces are trimmed and the blank one is
  // dropped, which leaves two comment lines.
  EXPECT_EQ(type_of(R"({"type":"object","properties":{"a":{"type":"string","description":" one\r\n\n two "}},
                        "additionalProperties":{"type":"object","properties":{"x":{"type":"string","description":"X"}}}})"),
            "{\n  // one\n  // two\n  a?: string;\n  [key: string]: {\n  // X\n  x?: string;\n};\n}");
  // The description on a puts the outer object on several lines, so the nested lines of o gain two
  // spaces. In the first case the outer object stays on one line and they gain none.
  EXPECT_EQ(type_of(R"({"type":"object","properties":{"a":{"type":"string","description":"A"},
                        "o":{"type":"object","properties":{"x":{"type":"string","description":"X"}}}}})"),
            "{\n  // A\n  a?: string;\n  o?: {\n    // X\n    x?: string;\n  };\n}");
}

TEST(SchemaToTypeScript, ExpansionBudgetNeverFalls) {
  // The root's reference to d{n} and the links up to d33 make 34 - n
  // expansions: d2 needs 32, d1 would need a 33rd.
  std::string defs;
  for (int i = 0; i < 33; ++i) {
    defs += "\"d" + std::to_string(i) + "\":{\"$ref\":\"#/$defs/d" + std::to_string(i + 1) + "\"},";
  }
  defs += "\"d33\":{\"type\":\"string\"}";
  // The root's reference opens d2 and 31 links lead from there to d33: 32 expansions, the last
  // number that fits.
  EXPECT_EQ(type_of("{\"$defs\":{" + defs + "},\"$ref\":\"#/$defs/d2\"}"), "string");
  EXPECT_EQ(type_of("{\"$defs\":{" + defs + "},\"$ref\":\"#/$defs/d1\"}"), "unknown");
  // Two siblings of 20 expansions each: the second runs out although the
  // first has returned.
  std::string chain;
  for (int i = 0; i < 20; ++i) {
    chain += "\"c" + std::to_string(i) + "\":{\"$ref\":\"#/$defs/c" + std::to_string(i + 1) + "\"},";
  }
  chain += "\"c20\":{\"type\":\"string\"}";
  // From a property to c20 is 1 + 19 = 20 expansions. The first property leaves 12 of the 32, too
  // few for the same chain under b.
  EXPECT_EQ(type_of("{\"$defs\":{" + chain + "},\"type\":\"object\",\"properties\":{\"a\":{\"$ref\":\"#/$defs/c1\"},"
                    "\"b\":{\"$ref\":\"#/$defs/c1\"}}}"),
            "{ a?: string; b?: unknown; }");
}

TEST(SchemaToTypeScript, ArgumentTypeOverTheLimitIsUnknown) {
  std::string properties;
  // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  for (int i = 0; i < 2000; ++i) properties += (i ? "," : "") + ("\"p" + std::to_string(i) + "\":{\"type\":\"string\"}");
#pragma GCC diagnostic pop
  json::Value schema = json_value("{\"type\":\"object\",\"properties\":{" + properties + "}}");
  TypeScriptContext context(schema);
  // Makes sure the full type really passes the limit; otherwise the unknown below could have
  // another cause.
  ASSERT_GT(schema_to_typescript(schema, context).size(), 16000u);
  EXPECT_EQ(tool_input_type(schema, 16000), "unknown");
  // The argument is unknown because of the limit, the result because the output schema is null.
  EXPECT_EQ(tool_method_declaration("big", &schema, nullptr, 16000), "big(args: unknown): Promise<unknown>;");
}

TEST(ToolDeclarationText, ReadFileBlock) {
  json::Value schema = json_value(
      R"({"type":"object","properties":{"path":{"type":"string"},"limit":{"type":"integer"}},"required":["path"]})");
  // The helper tool_of_tokens in the description tests repeats this layout to compute block sizes,
  // so the two must change together.
  EXPECT_EQ(tool_declaration_text("read_file", "Read a file.", schema, plain_string_schema()),
            "Read a file.\n"
            "\n"
            "codemode tool declaration:\n"
            "```ts\n"
            "declare const tools: { read_file(args: { limit?: number; path: string; }): Promise<string>; };\n"
            "```");
  EXPECT_TRUE(tool_declaration_text("x", "  ", schema, plain_string_schema()).starts_with("\n\ncodemode"));
}

TEST(ToolOutputType, McpResults) {
  const std::string mcp_head =
      R"("content":{"type":"array","items":{"type":"object"}},"isError":{"type":"boolean"})";
  EXPECT_EQ(tool_output_type(nullptr), "unknown");
  json::Value plain = json_value("{\"type\":\"object\",\"properties\":{" + mcp_head + "}}");
  EXPECT_EQ(tool_output_type(&plain), "CallToolResult");
  // The name n is defined twice, as a string at the root and as a number inside structuredContent.
  // The expected number shows that references there resolve against the inner definitions.
  json::Value structured = json_value("{\"$defs\":{\"n\":{\"type\":\"string\"}},\"type\":\"object\",\"properties\":{" +
                                      mcp_head +
                                      R"(,"structuredContent":{"$defs":{"n":{"type":"number"}},"type":"object",
                                      "properties":{"n":{"$ref":"#/$defs/n"}},"required":["n"]}}})");
  EXPECT_EQ(tool_output_type(&structured), "CallToolResult<{ n: number; }>");
  EXPECT_EQ(output_type_summary(structured), "CallToolResult<{ n: number; }>");
  json::Value not_mcp = json_value(R"({"type":"object","properties":{"content":{"type":"array"}}})");
  EXPECT_FALSE(call_tool_result_part(not_mcp).has_value());
}

// Property names are shown without their types and without quotes, with a question mark when not
// required. Without a properties member the summary is the type text, with line breaks and
// indentation shrunk to single spaces.
TEST(OutputTypeSummary, Table) {
  struct Case {
    std::string schema;
    std::string summary;
  };
  const Case cases[] = {
      {R"({"type":"object","properties":{"url":{},"id":{}},"required":["id"]})", "{ id, url? }"},
      {R"({"type":"object","properties":{}})", "{  }"},
      {R"({"type":"object","properties":{"a-b":{}}})", "{ a-b? }"},
      {R"({"type":"object"})", "{ [key: string]: unknown; }"},
      {R"({"type":"array","items":{"type":"object","properties":{"a":{"type":"string","description":"A"}}}})",
       "Array<{ // A a?: string; }>"},
      {R"({"type":"string"})", "string"},
  };
  for (const auto& c : cases) EXPECT_EQ(output_type_summary(json_value(c.schema)), c.summary) << c.schema;
}

TEST(DocCommentText, Table) {
  EXPECT_EQ(doc_comment_text("  ", "  "), "");
  EXPECT_EQ(doc_comment_text("Ends */ here", ""), "/** Ends *\\/ here */\n");
  EXPECT_EQ(doc_comment_text("first\n\nsecond", "  "), "  /**\n   * first\n   *\n   * second\n   */\n");
  EXPECT_EQ(doc_comment_text("a\r\n b", ""), "/**\n * a\n *  b\n */\n");
}

TEST(ToJsIdentifier, Table) {
  // A leading digit is replaced, not prefixed, so 2fa loses its 2. Replacement goes by character,
  // not byte: the three bytes of the euro sign give one underscore. That literal is split because
  // b would otherwise be read into the hex escape.
  const std::pair<std::string, std::string> cases[] = {
      {"2fa", "_fa"}, {"my-tool.next", "my_tool_next"}, {"", "_"}, {"$ref", "$ref"}, {"\xc3\xa9", "_"},
      {"read_file", "read_file"}, {"a\xe2\x82\xac" "b", "a_b"},
  };
  for (const auto& [name, identifier] : cases) EXPECT_EQ(to_js_identifier(name), identifier) << name;
  // The name codemode is left out, so the tool does not offer itself.
  EXPECT_EQ(tool_identifiers({"a-b", "codemode", "c"}), (std::vector<std::string>{"a_b", "c"}));
}

// An empty name or a leading digit needs quotes as well, and a quote inside the name is escaped as
// in JSON.
TEST(PropertyKeyText, QuotesWhatIsNotAnIdentifier) {
  EXPECT_EQ(property_key_text("a1_$"), "a1_$");
  EXPECT_EQ(property_key_text("1a"), "\"1a\"");
  EXPECT_EQ(property_key_text(""), "\"\"");
  EXPECT_EQ(property_key_text("q\"x"), "\"q\\\"x\"");
}

}  // namespace
}  // namespace zelto::codemode
