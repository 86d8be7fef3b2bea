// A small MCP server built on the protocol's own SDK, over stdio: it offers
// tools and nothing else, lists none at first, and adds one whenever its
// `add_tool` request arrives (a tools/call of a tool it names "add_tool"),
// saying so with notifications/tools/list_changed. No instructions, no
// resources capability.
const { Server } = require("@modelcontextprotocol/sdk/server/index.js");
const { StdioServerTransport } = require("@modelcontextprotocol/sdk/server/stdio.js");
const { CallToolRequestSchema, ListToolsRequestSchema } = require("@modelcontextprotocol/sdk/types.js");

const server = new Server({ name: "zelto-sdk-fixture", version: "1.0.0" },
                          { capabilities: { tools: { listChanged: true } } });
const tools = [];
server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
server.setRequestHandler(CallToolRequestSchema, async (request) => {
  if (request.params.name !== "add_tool") throw new Error(`Unknown tool: ${request.params.name}`);
  tools.push({ name: `added_${tools.length + 1}`, inputSchema: { type: "object" } });
  await server.sendToolListChanged();
  return { content: [{ type: "text", text: "added" }] };
});
server.connect(new StdioServerTransport());
