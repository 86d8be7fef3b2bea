// An MCP server built on the protocol's own SDK, over stdio, for the tool
// call tests: tools whose results carry isError, _meta, resultType or
// structuredContent, one that answers with something that is not a tool
// result or only structuredContent, a slow one that notes its
// cancellation, one that exits mid-call, and resources with app entries
// among them. With MCP_RECORD set, each request's method and params and
// each cancellation's reason are appended to that file as JSON lines; with
// MCP_WIRE set, every byte the client writes is appended to that file as
// it came, one JSON-RPC message a line.
const fs = require("fs");
const { Server } = require("@modelcontextprotocol/sdk/server/index.js");
const { StdioServerTransport } = require("@modelcontextprotocol/sdk/server/stdio.js");
const {
  CallToolRequestSchema,
  ListToolsRequestSchema,
  ListResourcesRequestSchema,
  ListResourceTemplatesRequestSchema,
  ReadResourceRequestSchema,
} = require("@modelcontextprotocol/sdk/types.js");

const recordFile = process.env.MCP_RECORD;
function record(entry) {
  if (recordFile) fs.appendFileSync(recordFile, JSON.stringify(entry) + "\n");
}

// Taken before the SDK parses anything, so the file holds what was sent.
const wireFile = process.env.MCP_WIRE;
if (wireFile) process.stdin.on("data", (chunk) => fs.appendFileSync(wireFile, chunk));

const server = new Server({ name: "zelto-tools-fixture", version: "1.0.0" },
                          { capabilities: { tools: {}, resources: {} } });

const tools = [
  { name: "echo_params", inputSchema: { type: "object" } },
  { name: "error_blank", inputSchema: { type: "object" } },
  { name: "error_text", inputSchema: { type: "object" } },
  { name: "with_meta", inputSchema: { type: "object" },
    outputSchema: { type: "object", properties: { n: { type: "number" } } } },
  { name: "not_result", inputSchema: { type: "object" } },
  { name: "structured_only", inputSchema: { type: "object" } },
  { name: "slow", inputSchema: { type: "object" } },
  { name: "exit", inputSchema: { type: "object" } },
  { name: "refuse", inputSchema: { type: "object" } },
];
server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));

server.setRequestHandler(CallToolRequestSchema, async (request, extra) => {
  record({ method: "tools/call", params: request.params });
  switch (request.params.name) {
    case "echo_params":
      return { content: [{ type: "text", text: JSON.stringify(request.params) }] };
    case "error_blank":
      return { content: [{ type: "text", text: " \n" }], isError: true };
    case "error_text":
      return { content: [{ type: "text", text: "no such issue" }], isError: true };
    case "with_meta":
      return { content: [{ type: "text", text: "seven" }], structuredContent: { n: 7 },
               _meta: { trace: "x" }, resultType: "complete" };
    case "not_result":
      // Past the SDK's own check of results: the answer goes out as it is,
      // and the handler never settles.
      process.stdout.write(JSON.stringify({ jsonrpc: "2.0", id: extra.requestId, result: { content: "text" } }) + "\n");
      return new Promise(() => {});
    case "structured_only":
      // The SDK would add `content: []`; the answer goes out without it.
      process.stdout.write(JSON.stringify({ jsonrpc: "2.0", id: extra.requestId,
                                            result: { structuredContent: { n: 1 }, _meta: { k: 1 } } }) + "\n");
      return new Promise(() => {});
    case "slow":
      return new Promise((resolve) => {
        const timer = setTimeout(() => resolve({ content: [{ type: "text", text: "late" }] }), 60000);
        extra.signal.addEventListener("abort", () => {
          clearTimeout(timer);
          record({ method: "cancelled", reason: String(extra.signal.reason), requestId: extra.requestId });
        });
      });
    case "exit":
      process.exit(3);
    case "refuse":
      throw new Error("the tool refused");
    default:
      throw new Error(`Unknown tool: ${request.params.name}`);
  }
});

server.setRequestHandler(ListResourcesRequestSchema, async (request) => {
  record({ method: "resources/list", params: request.params ?? null });
  return {
    resources: [
      { uri: "file:///notes.txt", name: "notes", mimeType: "text/plain", size: null,
        annotations: { audience: ["user"] }, icons: [{ src: "x.png" }], _meta: { k: 1 } },
      { uri: "ui://widget/a", name: "widget" },
      { uri: "file:///app.html", name: "app", mimeType: "text/html;profile=mcp-app" },
      { uri: "file:///page.html", name: "page", mimeType: "text/html", title: "Page", description: "A page", size: 12 },
    ],
    nextCursor: request.params?.cursor === "" ? "" : "page-2",
  };
});

server.setRequestHandler(ListResourceTemplatesRequestSchema, async (request) => {
  record({ method: "resources/templates/list", params: request.params ?? null });
  return {
    resourceTemplates: [
      { uriTemplate: "file:///{path}", name: "file", mimeType: "text/plain", annotations: { priority: 1 } },
      { uriTemplate: "ui://{name}", name: "apps", mimeType: "text/html;profile=mcp-app" },
    ],
  };
});

server.setRequestHandler(ReadResourceRequestSchema, async (request) => {
  record({ method: "resources/read", params: request.params });
  return { contents: [{ uri: request.params.uri, mimeType: "text/plain", text: "contents of " + request.params.uri }] };
});

server.connect(new StdioServerTransport());
