/*
 * Checks the description text that presents codemode, assembled from tools, namespaces, host
 * functions and the configuration. The tests go through describe, which supplies empty defaults,
 * and compare either the full text or the part of interest against kHead and the library's own
 * constants. Fake tools of a known size drive the case where not every declaration fits.
 */
#include "agent/src/codemode/description.hpp"

#include <gtest/gtest.h>

#include "agent/tests/support/fake_tool.hpp"
#include "base/tests/support/json_text.hpp"

namespace zelto::codemode {
namespace {

using testing::fake_tool;
using testing::FakeTool;
using testing::json_value;

// The placeholder is 19 characters long with its braces, and 10000 is what the default
// configuration puts there. If it were missing from the head, replace would throw while the test
// program starts.
const std::string kHead = [] {
  std::string head(kDescriptionHead);
  head.replace(head.find("{max_output_tokens}"), 19, "10000");
  return head;
}();

// The dot in the name matters: the part before it becomes a declared object, models, with ask as
// its member.
class AskFunction : public HostFunction {
 public:
  std::string_view name() const override { return "models.ask"; }
  std::string_view description() const override { return "Ask a model."; }
  std::string_view signature() const override {
    return "(prompt: string, options?: { system?: string; maxTokens?: number }): Promise<string>";
  }
  Task<Result<json::Value>> call(json::Array, CancellationToken) const override { co_return json::Value(); }
};

// Without a dot the function is declared on its own, and the empty description yields no doc
// comment.
class PlainFunction : public HostFunction {
 public:
  std::string_view name() const override { return "now"; }
  std::string_view description() const override { return ""; }
  std::string_view signature() const override { return "(): Promise<number>"; }
  Task<Result<json::Value>> call(json::Array, CancellationToken) const override { co_return json::Value(0); }
};

// A tool whose block (heading and declaration) is exactly `tokens`
// estimated tokens.
std::shared_ptr<const agent::Tool> tool_of_tokens(std::string name, std::uint64_t tokens) {
  // This is the block with an empty description, so its length is the fixed cost that the filler
  // below has to complete. It must match the generated layout byte for byte.
  std::string base = "### `" + name + "`\n\n\ncodemode tool declaration:\n```ts\ndeclare const tools: { " + name +
                     "(args: { [key: string]: unknown; }): Promise<string>; };\n```";
  // One estimated token is four bytes, so 900 tokens make a block of 3600 bytes.
  std::size_t size = tokens * 4;
  // The size must not be below that of base, or the unsigned difference wraps to a huge length.
  return fake_tool(name, std::string(size - base.size(), 'x'));
}

std::string describe(const std::vector<ToolEntry>& tools, const std::vector<NamespaceInfo>& namespaces = {},
                     CodemodeConfig config = {},
                     const std::vector<std::shared_ptr<const HostFunction>>& functions = {}) {
  return codemode_description(tools, namespaces, functions, config);
}

TEST(CodemodeDescription, HeadAloneAndNote) {
  EXPECT_EQ(describe({}), kHead);
  // A note of white space counts as no note, so no blank paragraph is added.
  EXPECT_EQ(describe({}, {}, CodemodeConfig{.note = " \n "}), kHead);
  EXPECT_EQ(describe({}, {}, CodemodeConfig{.note = " Be brief. "}), kHead + "\n\nBe brief.");
  EXPECT_EQ(describe({}, {}, CodemodeConfig{.max_output_tokens = 7}).find("\"max_output_tokens\": 7,") != std::string::npos,
            true);
  // The setting alone brings in the MCP types, even with no tool that returns them.
  EXPECT_EQ(describe({}, {}, CodemodeConfig{.plugin_servers = true}),
            kHead + "\n\n" + std::string(kMcpTypesIntroduction) + "\n```ts\n" + std::string(kMcpTypes) + "\n```");
  EXPECT_EQ(estimated_tokens(""), 0u);
  // Five bytes round up to two tokens.
  EXPECT_EQ(estimated_tokens("abcde"), 2u);
}

TEST(CodemodeDescription, BudgetTakesTheCheapestInTurn) {
  // The three smaller blocks come to 900 + 900 + 1000 = 2800 tokens; t2000 would make it 4800. It
  // stands before t900b in the input, so a tool that does not fit must not stop later, cheaper
  // ones.
  std::vector<ToolEntry> tools = {
      {"a", tool_of_tokens("t900a", 900), ToolKind::listed},
      {"a", tool_of_tokens("t2000", 2000), ToolKind::listed},
      {"a", tool_of_tokens("t900b", 900), ToolKind::listed},
      {"b", tool_of_tokens("t1000", 1000), ToolKind::listed},
  };
  std::string text = describe(tools);
  EXPECT_NE(text.find("## a (some tools not listed)\n\n### `t900a`"), std::string::npos);
  EXPECT_NE(text.find("### `t900b`"), std::string::npos);
  EXPECT_NE(text.find("## b\n\n### `t1000`"), std::string::npos);
  EXPECT_EQ(text.find("### `t2000`"), std::string::npos);
  // Namespaces in byte order: a before b, though b's tool is declared...
  EXPECT_LT(text.find("## a"), text.find("## b"));
}

TEST(CodemodeDescription, NamespaceHeadingsAndNotes) {
  // A hidden tool leaves its namespace heading but not its name, a namespace known just from its
  // tool still gets a heading, and the tool called codemode is skipped. Tools without a namespace
  // come first, under their JavaScript name.
  std::vector<ToolEntry> tools = {
      {"hid", fake_tool("secret", "S"), ToolKind::hidden},
      {"orphan", fake_tool("lonely", "L"), ToolKind::listed},
      {std::nullopt, fake_tool("read-file", "Read a file."), ToolKind::listed},
      {std::nullopt, fake_tool("codemode", "Itself."), ToolKind::listed},
  };
  // The namespace b is given twice: the first note is kept and trimmed, the second ignored.
  std::string text = describe(tools, {{"b", " Bee "}, {"empty", ""}, {"a", "Ay"}, {"b", "second"}, {"hid", "H"}});
  std::string nested = text.substr(text.find("Nested tools:"));
  EXPECT_EQ(nested,
            "Nested tools:\n\n"
            "### `read_file` (`read-file`)\nRead a file.\n\ncodemode tool declaration:\n```ts\n"
            "declare const tools: { read_file(args: { [key: string]: unknown; }): Promise<string>; };\n```\n\n"
            "## a (tools not known yet; describeNamespace() lists them)\nAy\n\n"
            "## b (tools not known yet; describeNamespace() lists them)\nBee\n\n"
            "## empty (tools not known yet; describeNamespace() lists them)\n\n"
            "## hid (tools not listed)\nH\n\n"
            "## orphan\n\n"
            "### `lonely`\nL\n\ncodemode tool declaration:\n```ts\n"
            "declare const tools: { lonely(args: { [key: string]: unknown; }): Promise<string>; };\n```");
  EXPECT_EQ(text.find("Itself."), std::string::npos);
}

TEST(CodemodeDescription, SectionsInOrder) {
  json::Value lookup_output = json_value(R"({"type":"object","properties":{"id":{},"url":{}},"required":["id"]})");
  auto lookup = std::make_shared<FakeTool>(FakeTool::Options{.name = "lookup", .output_schema = lookup_output});
  json::Value mcp_output = json_value(
      R"({"type":"object","properties":{"content":{"type":"array","items":{"type":"object"}},"isError":{"type":"boolean"}}})");
  // This output schema makes the MCP types appear although plugin_servers is not set.
  auto mcp = std::make_shared<FakeTool>(FakeTool::Options{.name = "remote", .output_schema = mcp_output});
  std::vector<ToolEntry> tools = {{std::nullopt, lookup, ToolKind::own},
                                  {std::nullopt, fake_tool("bash"), ToolKind::own},
                                  {"srv", mcp, ToolKind::listed}};
  std::vector<std::shared_ptr<const HostFunction>> functions = {std::make_shared<AskFunction>(),
                                                                std::make_shared<PlainFunction>()};
  std::string text = describe(tools, {}, CodemodeConfig{.note = "Note."}, functions);
  std::string mcp_section = std::string(kMcpTypesIntroduction) + "\n```ts\n" + std::string(kMcpTypes) + "\n```";
  // The plain function comes before the grouped ones, although it is passed second.
  std::string host_section =
      "Host functions:\n```ts\ndeclare function now(): Promise<number>;\n\ndeclare const models: {\n"
      "  /** Ask a model. */\n"
      "  ask(prompt: string, options?: { system?: string; maxTokens?: number }): Promise<string>;\n};\n```";
  std::string own_section =
      "Your own tools `lookup`, `bash` are callable here too, with the same arguments. "
      "`lookup` resolves to `{ id, url? }`; the others resolve to their text output.";
  std::string expected_start = kHead + "\n\n" + mcp_section + "\n\n" + host_section + "\n\n" + own_section +
                               "\n\nNested tools:\n\n## srv\n\n### `remote`\n";
  EXPECT_EQ(text.substr(0, expected_start.size()), expected_start);
  EXPECT_TRUE(text.ends_with("Promise<CallToolResult>; };\n```\n\nNote."));
  // When no own tool has a structured result, one shorter sentence covers them.
  EXPECT_EQ(describe({{std::nullopt, fake_tool("bash"), ToolKind::own}}),
            kHead + "\n\nYour own tools `bash` are callable here too, with the same arguments, and resolve to their "
                    "text output.");
  // Building the text again from the same input must give the same bytes.
  EXPECT_EQ(describe(tools, {}, CodemodeConfig{.note = "Note."}, functions), text);
}

}  // namespace
}  // namespace zelto::codemode
