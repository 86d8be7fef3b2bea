// An MCP server on the protocol's own SDK, over stdio, listing 500 tools
// whose input schemas are large (40 described properties each, about 9 KB);
// the last one, `lookup`, is marked readOnlyHint and answers every call
// with a short text, so a search of the list for it walks all of it.
const { Server } = require("@modelcontextprotocol/sdk/server/index.js");
const { StdioServerTransport } = require("@modelcontextprotocol/sdk/server/stdio.js");
const { CallToolRequestSchema, ListToolsRequestSchema } = require("@modelcontextprotocol/sdk/types.js");

const kTools = 500;
const kProperties = 40;

function largeTool(name) {
  const properties = {};
  for (let i = 0; i < kProperties; ++i) {
    properties[`field_${i}`] = {
      type: "string",
      description: `The ${i}th setting of ${name}: ` + "a long explanation of what this value does. ".repeat(4),
      enum: ["first", "second", "third", "fourth"],
    };
  }
  return {
    name,
    description: `Does the ${name} work with every option it has.`,
    inputSchema: { type: "object", properties, required: ["field_0"] },
  };
}

const tools = [];
for (let i = 0; i < kTools - 1; ++i) tools.push(largeTool(`tool_${i}`));
tools.push({ ...largeTool("lookup"), annotations: { readOnlyHint: true } });

const server = new Server({ name: "zelto-many-tools", version: "1.0.0" }, { capabilities: { tools: {} } });
server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
server.setRequestHandler(CallToolRequestSchema, async (request) => {
  if (request.params.name !== "lookup") throw new Error(`Unknown tool: ${request.params.name}`);
  return { content: [{ type: "text", text: "found" }] };
});
server.connect(new StdioServerTransport());
