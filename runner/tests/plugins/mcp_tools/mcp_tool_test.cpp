// The tool objects bots see for MCP tools: schemas, names, descriptions,
// execution modes and time limits from fixture listings, and the three
// resource tool definitions as golden bytes.
#include "runner/src/plugins/mcp_tools/mcp_tool.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/tests/support/plugin_samples.hpp"
#include "base/tests/support/json_text.hpp"

namespace zelto::mcp_tools {
namespace {

// Builds an installed plugin with one stdio server, "main". The id "acme" and the manifest name
// "Acme" differ only in case, so an expectation shows which of the two a tool used. Without a
// timeout the server has none set, which the time limit test needs to reach the default.
plugins::Installed acme(std::optional<std::uint64_t> timeout = std::nullopt) {
  plugins::StdioServer server;
  server.command = "acme-server";
  server.timeout = timeout;
  plugins::Installed plugin = testing::installed_plugin("acme", {{"main", server}});
  plugin.manifest.name = "Acme";
  // One pattern with a wildcard and one plain name. The cases in NamesDescriptionsAndModes depend
  // on both: "get_issue" matches the first, "Get_issue" does not because case counts, and
  // "exactly" does not match "exact" because a plain name must match whole.
  plugin.manifest.tools.readonly = {"get_*", "exact"};
  return plugin;
}

// Makes a tool from the JSON a server would list. The first argument is null because these tests
// only read the tool's definition and never run a call. The tool's own name is fixed as
// "acme__tool" whatever the listing says, so name() can be told apart from the listed name.
std::shared_ptr<const McpTool> server_tool(std::string_view listed, std::optional<std::uint64_t> timeout = {}) {
  return make_server_tool(nullptr, acme(timeout), "main", testing::json_value(listed), "acme__tool");
}

// A schema that is an object keeps what it has and gains only the missing "properties" and "type",
// so a listed type of "array" stays. A schema that is absent, a string or an array is replaced by
// the empty object schema.
TEST(McpTool, ParametersCompleteTheListedSchema) {
  struct Case {
    std::string_view listed;
    std::string_view parameters;
  };
  // The expected texts have their keys in sorted order, since they are compared as written bytes.
  const Case cases[] = {
      {R"({"name":"t","inputSchema":{}})", R"({"properties":{},"type":"object"})"},
      {R"({"name":"t","inputSchema":{"properties":{"q":{"type":"string"}}}})",
       R"({"properties":{"q":{"type":"string"}},"type":"object"})"},
      {R"({"name":"t","inputSchema":{"type":"array"}})", R"({"properties":{},"type":"array"})"},
      {R"({"name":"t"})", R"({"properties":{},"type":"object"})"},
      {R"({"name":"t","inputSchema":"nope"})", R"({"properties":{},"type":"object"})"},
      {R"({"name":"t","inputSchema":[1]})", R"({"properties":{},"type":"object"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::write_compact(server_tool(c.listed)->parameters()), c.parameters) << c.listed;
  }
}

// The output schema describes the whole call result, not just the server's structured data:
// "content" is required and "isError" is optional. "structuredContent" appears only if the listing
// has an outputSchema.
TEST(McpTool, OutputSchemaWrapsTheDetails) {
  constexpr std::string_view kPlain =
      R"({"properties":{"content":{"items":{"type":"object"},"type":"array"},"isError":{"type":"boolean"}},"required":["content"],"type":"object"})";
  EXPECT_EQ(json::write_compact(*server_tool(R"({"name":"t"})")->output_schema()), kPlain);
  constexpr std::string_view kWithStructured =
      R"({"properties":{"content":{"items":{"type":"object"},"type":"array"},"isError":{"type":"boolean"},"structuredContent":{"properties":{"n":{"type":"number"}},"x-kept":[1]}},"required":["content"],"type":"object"})";
  // The listed outputSchema goes in unchanged: the unknown key "x-kept" stays, and no "type" is
  // added, unlike the completion that parameters get.
  EXPECT_EQ(json::write_compact(*server_tool(
                R"({"name":"t","outputSchema":{"properties":{"n":{"type":"number"}},"x-kept":[1]}})")
                                    ->output_schema()),
            kWithStructured);
}

// The description is the first usable one of three: the listed description, trimmed; the title, as
// it stands; then the plugin's name, "tool" and the listed name. A blank or non-string value
// counts as missing, so a description of 5 falls through to the title "Search", and a title of 7
// to "Acme tool search".
TEST(McpTool, NamesDescriptionsAndModes) {
  struct Case {
    std::string_view listed;
    std::string_view description;
    bool read_only;
  };
  // A tool is read-only if its readOnlyHint is the boolean true or its listed name matches a
  // readonly pattern of the manifest. The string "true" and the number 1 do not count, so "write"
  // stays a writing tool with either.
  const Case cases[] = {
      {R"({"name":"search","description":"  Finds things.\n","title":"Search"})", "Finds things.", false},
      {R"({"name":"search","description":"  \t","title":" Search "})", " Search ", false},
      {R"({"name":"search","description":5,"title":"Search"})", "Search", false},
      {R"({"name":"search"})", "Acme tool search", false},
      {R"({"name":"search","title":7})", "Acme tool search", false},
      {R"({"name":"write","annotations":{"readOnlyHint":true}})", "Acme tool write", true},
      {R"({"name":"write","annotations":{"readOnlyHint":"true"}})", "Acme tool write", false},
      {R"({"name":"write","annotations":{"readOnlyHint":1}})", "Acme tool write", false},
      {R"({"name":"get_issue"})", "Acme tool get_issue", true},
      {R"({"name":"Get_issue"})", "Acme tool Get_issue", false},
      {R"({"name":"exact"})", "Acme tool exact", true},
      {R"({"name":"exactly"})", "Acme tool exactly", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    auto tool = server_tool(c.listed);
    EXPECT_EQ(tool->description(), c.description);
    EXPECT_EQ(tool->read_only(), c.read_only);
    // A read-only tool sets no mode of its own, while a tool that may write asks for Sequential.
    EXPECT_EQ(tool->execution_mode(),
              c.read_only ? std::nullopt : std::optional(agent::ToolExecutionMode::Sequential));
    EXPECT_EQ(tool->name(), "acme__tool");
    // The label comes from the manifest's name, while plugin_id() below keeps the id.
    EXPECT_EQ(tool->label(), "Acme");
    EXPECT_EQ(tool->kind(), McpToolKind::server_tool);
    EXPECT_EQ(tool->plugin_id(), "acme");
    EXPECT_EQ(tool->server_name(), "main");
    const agent::ToolSpec spec = tool->spec();
    EXPECT_EQ(spec.name, "acme__tool");
    EXPECT_EQ(spec.description, c.description);
    // The spec must carry the completed schema, not the raw inputSchema, which these listings
    // leave out.
    EXPECT_EQ(spec.parameters, tool->parameters());
    // Arguments pass through unchanged, even when the schema names no such property.
    const json::Value arguments = testing::json_value(R"({"a":[1,"x"]})");
    EXPECT_EQ(tool->prepare_arguments(arguments), arguments);
  }
}

// The server's timeout is counted in seconds. Zero and no timeout both give the default of 600,
// and 900 shows that the default is no upper bound.
TEST(McpTool, TimeLimitComesFromTheServersTimeout) {
  using std::chrono::seconds;
  EXPECT_EQ(server_tool(R"({"name":"t"})", 30)->time_limit(), seconds(30));
  EXPECT_EQ(server_tool(R"({"name":"t"})", 0)->time_limit(), seconds(600));
  EXPECT_EQ(server_tool(R"({"name":"t"})")->time_limit(), seconds(600));
  EXPECT_EQ(server_tool(R"({"name":"t"})", 900)->time_limit(), seconds(900));
  // The plugin has no server called "other", so the 30 seconds of "main" do not apply and the
  // default does.
  EXPECT_EQ(make_server_tool(nullptr, acme(30), "other", testing::json_value(R"({"name":"t"})"), "x")->time_limit(), seconds(600));
}

// Both the order of the three definitions and their exact bytes are fixed here, so a change to any
// description or schema must be made in the golden texts as well.
TEST(McpTool, ResourceToolDefinitionsAreFixed) {
  const std::vector<ResourceToolDefinition> tools = define_resource_tools("Acme");
  // An ASSERT, because the lines below index the vector and would read past its end if it were
  // shorter.
  ASSERT_EQ(tools.size(), 3U);
  EXPECT_EQ(tools[0].kind, McpToolKind::list_resources);
  EXPECT_EQ(tools[1].kind, McpToolKind::list_resource_templates);
  EXPECT_EQ(tools[2].kind, McpToolKind::read_resource);
  // Written by python3 json.dumps(sort_keys=True, separators=(",", ":"))
  // from the definitions' table.
  const std::string_view golden[] = {
      R"({"annotations":{"readOnlyHint":true},"description":"List the resources Acme offers: files, records, and other data to read by URI with read_mcp_resource. A long list comes in pages.","inputSchema":{"properties":{"cursor":{"description":"nextCursor from the page before, for the next page","type":"string"}},"type":"object"},"name":"list_mcp_resources","outputSchema":{"properties":{"nextCursor":{"type":"string"},"resources":{"items":{"properties":{"description":{"type":"string"},"mimeType":{"type":"string"},"name":{"type":"string"},"size":{"type":"number"},"title":{"type":"string"},"uri":{"type":"string"}},"type":"object"},"type":"array"}},"type":"object"}})",
      R"({"annotations":{"readOnlyHint":true},"description":"List the URI templates of resources Acme can read but does not list, such as file:///{path}. Fill one in and read it with read_mcp_resource.","inputSchema":{"properties":{"cursor":{"description":"nextCursor from the page before, for the next page","type":"string"}},"type":"object"},"name":"list_mcp_resource_templates","outputSchema":{"properties":{"nextCursor":{"type":"string"},"resourceTemplates":{"items":{"properties":{"description":{"type":"string"},"mimeType":{"type":"string"},"name":{"type":"string"},"title":{"type":"string"},"uriTemplate":{"type":"string"}},"type":"object"},"type":"array"}},"type":"object"}})",
      R"({"annotations":{"readOnlyHint":true},"description":"Read one of Acme's resources by its URI. Text comes back as text and images as images; other binary contents are saved to a file, whose path the result names.","inputSchema":{"properties":{"uri":{"description":"The resource's URI","type":"string"}},"required":["uri"],"type":"object"},"name":"read_mcp_resource","outputSchema":{"properties":{"contents":{"items":{"properties":{"blob":{"description":"base64","type":"string"},"mimeType":{"type":"string"},"path":{"description":"where binary contents were saved","type":"string"},"text":{"type":"string"},"uri":{"type":"string"}},"type":"object"},"type":"array"}},"type":"object"}})",
  };
  // The plugin's name is part of each golden description, which is why the definitions above are
  // made for "Acme".
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(json::write_compact(tools[i].tool), golden[i]) << i;
}

// Takes each definition through make_resource_tool and checks that the tool reports what its
// definition holds. Having no execution mode is what leaves these tools free of the Sequential
// mode that writing tools get.
TEST(McpTool, ResourceToolsReadOnlyAndRunSideBySide) {
  for (ResourceToolDefinition definition : define_resource_tools("Acme")) {
    // The kind and the name are copied out first, because the definition is moved into the tool
    // below and must not be read after that.
    const McpToolKind kind = definition.kind;
    const std::string name = listed_tool_name(definition.tool);
    auto tool = make_resource_tool(nullptr, acme(30), "main", std::move(definition), "acme__" + name);
    SCOPED_TRACE(name);
    EXPECT_EQ(tool->kind(), kind);
    EXPECT_TRUE(tool->read_only());
    EXPECT_EQ(tool->execution_mode(), std::nullopt);
    EXPECT_EQ(tool->listed_name(), name);
    // Resource tools follow the timeout of the server they belong to, as the server's own tools
    // do.
    EXPECT_EQ(tool->time_limit(), std::chrono::seconds(30));
    EXPECT_EQ(tool->description(), tool->listed_tool().find("description")->as_string());
    // The definition's outputSchema lands under "structuredContent", in the same wrapper that
    // OutputSchemaWrapsTheDetails checks for server tools.
    EXPECT_EQ(*tool->output_schema()->find("properties")->find("structuredContent"),
              *tool->listed_tool().find("outputSchema"));
  }
}

}  // namespace
}  // namespace zelto::mcp_tools
