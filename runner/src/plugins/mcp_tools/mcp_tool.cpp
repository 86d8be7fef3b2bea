/*
 * Turns the tool entries an MCP server lists into McpTool objects an agent can call, and defines
 * three resource tools in the same JSON shape so that one class serves both. The builders combine
 * an entry with the plugin's manifest to settle description, time limit and read-only state, then
 * create the tool as a shared const object. Server entries are outside data, so names,
 * descriptions and input schemas are checked for their type and have fallbacks. Running a tool is
 * handed to call_mcp_tool, which gets the tool itself by reference.
 */
#include "runner/src/plugins/mcp_tools/mcp_tool.hpp"

#include <fmt/format.h>

#include <utility>

#include "base/src/text/white_space.hpp"
#include "runner/src/plugins/installed/tool_rules.hpp"
#include "runner/src/plugins/mcp_tools/call_mcp_tool.hpp"
#include "runner/src/state/records/plugins/server_spec.hpp"

namespace zelto::mcp_tools {

namespace {

// A member of the wrong type counts as missing, so a number under "name" can't reach as_string().
// The pointer leads into `value` and must not outlive it.
const json::Value* text_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member != nullptr && member->is_string() ? member : nullptr;
}

json::Value string_schema() { return json::Value(json::Object{{"type", json::Value("string")}}); }

json::Value described_string_schema(std::string_view description) {
  return json::Value(json::Object{{"type", json::Value("string")}, {"description", json::Value(description)}});
}

// Sets no "required" list, so each property is optional unless the caller adds one, as uri_schema
// does.
json::Value object_schema(json::Object properties) {
  return json::Value(json::Object{{"type", json::Value("object")}, {"properties", json::Value(std::move(properties))}});
}

// The cursor is optional because the first page is asked for without one; later calls pass the
// nextCursor of the page before.
json::Value cursor_schema() {
  return object_schema({{"cursor", described_string_schema("nextCursor from the page before, for the next page")}});
}

// Nothing is required, so an entry without a title or size still fits the schema.
json::Value resource_entry_schema() {
  return object_schema({{"uri", string_schema()},
                        {"name", string_schema()},
                        {"title", string_schema()},
                        {"description", string_schema()},
                        {"mimeType", string_schema()},
                        {"size", json::Value(json::Object{{"type", json::Value("number")}})}});
}

// Differs from a resource entry in having a uriTemplate to fill in instead of a finished uri, and
// no size.
json::Value template_entry_schema() {
  return object_schema({{"uriTemplate", string_schema()},
                        {"name", string_schema()},
                        {"title", string_schema()},
                        {"description", string_schema()},
                        {"mimeType", string_schema()}});
}

// `key` names the array: "resources" gives an object with a `resources` array of entries and a
// `nextCursor` string. Neither is required, so a last page may leave the cursor out.
json::Value list_output_schema(std::string_view key, json::Value entry_schema) {
  json::Object properties;
  properties.set(std::string(key), json::Value(json::Object{{"type", json::Value("array")},
                                                            {"items", std::move(entry_schema)}}));
  properties.set("nextCursor", string_schema());
  return object_schema(std::move(properties));
}

json::Value uri_schema() {
  json::Value schema = object_schema({{"uri", described_string_schema("The resource's URI")}});
  // Without a URI there is nothing to read, so this is the one resource tool input that is
  // mandatory.
  schema.as_object().set("required", json::Value(json::Array{json::Value("uri")}));
  return schema;
}

// One item shape covers text and binary contents. Its members are all optional, since a text item
// has no use for `blob` or `path`.
json::Value read_output_schema() {
  json::Value item = object_schema({{"uri", string_schema()},
                                    {"mimeType", string_schema()},
                                    {"text", string_schema()},
                                    {"blob", described_string_schema("base64")},
                                    {"path", described_string_schema("where binary contents were saved")}});
  return object_schema(
      {{"contents", json::Value(json::Object{{"type", json::Value("array")}, {"items", std::move(item)}})}});
}

// Uses the keys of a server's own tool listing, so McpTool reads the schemas of a resource tool
// and of a listed tool with the same code. The readOnlyHint agrees with the `true` that
// make_resource_tool passes.
json::Value resource_tool_definition(std::string_view name, std::string description, json::Value input_schema,
                                     json::Value output_schema) {
  return json::Value(json::Object{{"name", json::Value(name)},
                                  {"description", json::Value(std::move(description))},
                                  {"inputSchema", std::move(input_schema)},
                                  {"outputSchema", std::move(output_schema)},
                                  {"annotations", json::Value(json::Object{{"readOnlyHint", json::Value(true)}})}});
}

}  // namespace

namespace {

McpToolFields tool_fields(std::shared_ptr<app::App> app, const plugins::Installed& plugin, std::string server_name,
                          json::Value listed_tool, std::string script_name, bool read_only, McpToolKind kind) {
  McpToolFields fields;
  // The description and the time limit are worked out before `listed_tool` and `server_name` are
  // moved into the fields. Moving either one earlier would leave these lookups with a moved-from
  // value.
  fields.description = mcp_tool_description(listed_tool, plugin.manifest.name);
  fields.time_limit = mcp_tool_time_limit(plugin, server_name);
  fields.listed_tool = std::move(listed_tool);
  fields.plugin_id = plugin.manifest.id;
  fields.plugin_name = plugin.manifest.name;
  fields.server_name = std::move(server_name);
  fields.script_name = std::move(script_name);
  fields.app = std::move(app);
  fields.read_only = read_only;
  fields.kind = kind;
  return fields;
}

}  // namespace

std::shared_ptr<const McpTool> make_tool(std::shared_ptr<app::App> app, const plugins::Installed& plugin,
                                         std::string server_name, json::Value listed_tool, std::string script_name,
                                         bool read_only, McpToolKind kind) {
  return std::make_shared<const McpTool>(tool_fields(std::move(app), plugin, std::move(server_name),
                                                     std::move(listed_tool), std::move(script_name), read_only, kind));
}

// An entry without a text name gives an empty string, not an error; callers must cope with that.
std::string listed_tool_name(const json::Value& listed_tool) {
  const json::Value* name = text_member(listed_tool, "name");
  return name != nullptr ? name->as_string() : std::string();
}

// `listed_name_` is read from `fields_`, because the parameter has been moved from by then.
// Members are initialised in the order of their declaration, so `fields_` has to stay declared
// before `listed_name_`.
McpTool::McpTool(McpToolFields fields) : fields_(std::move(fields)), listed_name_(listed_tool_name(fields_.listed_tool)) {}

json::Value McpTool::parameters() const {
  const json::Value* listed = fields_.listed_tool.find("inputSchema");
  // Works on a copy, so the listed entry keeps what the server sent. A missing or non-object
  // schema ends up as type "object" with empty properties; {"required": ["q"]} keeps its list and
  // gains both keys. Keys already present are left alone, whatever they hold.
  json::Value schema = listed != nullptr && listed->is_object() ? *listed : json::Value(json::Object{});
  json::Object& object = schema.as_object();
  if (!object.contains("type")) object.set("type", json::Value("object"));
  if (!object.contains("properties")) object.set("properties", json::Value(json::Object{}));
  return schema;
}

std::optional<json::Value> McpTool::output_schema() const {
  // Describes the whole call result, not just the server's structured part: a required `content`
  // array, an optional `isError` flag and, if the entry lists an outputSchema, that schema under
  // `structuredContent`. The result is never nullopt, even for a tool that lists no schema.
  json::Object properties{
      {"content", json::Value(json::Object{{"type", json::Value("array")},
                                           {"items", json::Value(json::Object{{"type", json::Value("object")}})}})},
      {"isError", json::Value(json::Object{{"type", json::Value("boolean")}})}};
  if (const json::Value* listed = fields_.listed_tool.find("outputSchema")) properties.set("structuredContent", *listed);
  return json::Value(json::Object{{"type", json::Value("object")},
                                  {"properties", json::Value(std::move(properties))},
                                  {"required", json::Value(json::Array{json::Value("content")})}});
}

std::optional<agent::ToolExecutionMode> McpTool::execution_mode() const {
  // A read-only tool states no mode and leaves the choice to whoever asks. Any other tool may
  // change something, so it asks to run sequentially.
  if (fields_.read_only) return std::nullopt;
  return agent::ToolExecutionMode::Sequential;
}

Task<agent::ToolOutput> McpTool::execute(std::string /*tool_call_id*/, json::Value arguments, CancellationToken cancel,
                                         agent::OnToolUpdate /*on_update*/) const {
  // Not a coroutine itself: it passes on the task of call_mcp_tool. That task refers to this tool,
  // so the tool must stay alive until the task ends. The call id and the update callback are not
  // used.
  return call_mcp_tool(*this, std::move(arguments), std::move(cancel));
}

std::string mcp_tool_description(const json::Value& listed_tool, std::string_view plugin_name) {
  if (const json::Value* description = text_member(listed_tool, "description")) {
    // A description of nothing but white space counts as missing and falls through to the title.
    // With neither, plugin "Notes" and tool "search" give "Notes tool search".
    std::string_view trimmed = text::trim_unicode(description->as_string());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (const json::Value* title = text_member(listed_tool, "title")) return title->as_string();
  return fmt::format("{} tool {}", plugin_name, listed_tool_name(listed_tool));
}

// Either source is enough. A readOnlyHint that is false, absent or not a boolean doesn't settle
// the matter; the manifest's hints, looked up by tool name, then decide.
bool listed_tool_is_read_only(const json::Value& listed_tool, const plugins::ToolHints& hints) {
  if (const json::Value* annotations = listed_tool.find("annotations")) {
    const json::Value* hint = annotations->find("readOnlyHint");
    if (hint != nullptr && hint->is_bool() && hint->as_bool()) return true;
  }
  return installed::tool_is_read_only(hints, listed_tool_name(listed_tool));
}

Clock::Duration mcp_tool_time_limit(const plugins::Installed& plugin, std::string_view server_name) {
  const auto& servers = plugin.manifest.servers;
  auto found = servers.find(std::string(server_name));
  // A server the manifest doesn't name gets ten minutes, so the tool has a limit in any case.
  if (found == servers.end()) return std::chrono::seconds(600);
  return plugins::server_timeout_seconds(found->second);
}

std::shared_ptr<const McpTool> make_server_tool(std::shared_ptr<app::App> app, const plugins::Installed& plugin,
                                                std::string server_name, json::Value listed_tool,
                                                std::string script_name, std::size_t listed_position) {
  // Decided before `listed_tool` is moved into the fields, since it reads the entry.
  const bool read_only = listed_tool_is_read_only(listed_tool, plugin.manifest.tools);
  McpToolFields fields = tool_fields(std::move(app), plugin, std::move(server_name), std::move(listed_tool),
                                     std::move(script_name), read_only, McpToolKind::server_tool);
  // Set on the fields before the tool is built, because the finished object is const. This is why
  // the function doesn't go through make_tool, which takes no position.
  fields.listed_position = listed_position;
  return std::make_shared<const McpTool>(std::move(fields));
}

// Each definition is paired with its kind, since the JSON has no member that carries it. The
// descriptions refer to read_mcp_resource by name, so renaming that tool means changing the two
// list descriptions as well.
std::vector<ResourceToolDefinition> define_resource_tools(std::string_view plugin_name) {
  std::vector<ResourceToolDefinition> tools;
  tools.push_back({McpToolKind::list_resources,
                   resource_tool_definition(
                       "list_mcp_resources",
                       fmt::format("List the resources {} offers: files, records, and other data to read by URI with "
                                   "read_mcp_resource. A long list comes in pages.",
                                   plugin_name),
                       cursor_schema(), list_output_schema("resources", resource_entry_schema()))});
  tools.push_back({McpToolKind::list_resource_templates,
                   resource_tool_definition(
                       "list_mcp_resource_templates",
                       fmt::format("List the URI templates of resources {} can read but does not list, such as "
                                   "file:///{{path}}. Fill one in and read it with read_mcp_resource.",
                                   plugin_name),
                       cursor_schema(), list_output_schema("resourceTemplates", template_entry_schema()))});
  tools.push_back({McpToolKind::read_resource,
                   resource_tool_definition(
                       "read_mcp_resource",
                       fmt::format("Read one of {}'s resources by its URI. Text comes back as text and images as "
                                   "images; other binary contents are saved to a file, whose path the result names.",
                                   plugin_name),
                       uri_schema(), read_output_schema())});
  return tools;
}

std::shared_ptr<const McpTool> make_resource_tool(std::shared_ptr<app::App> app, const plugins::Installed& plugin,
                                                  std::string server_name, ResourceToolDefinition definition,
                                                  std::string script_name) {
  // Resource tools are always built as read-only, so execution_mode() leaves their mode open.
  // `kind` is a member of its own and is unaffected by moving `tool` out of the definition.
  return make_tool(std::move(app), plugin, std::move(server_name), std::move(definition.tool), std::move(script_name),
                   true, definition.kind);
}

}  // namespace zelto::mcp_tools
