// Checks every message our MCP client wrote in a recorded session (one JSON
// text a line, the file named by the first argument) against the MCP SDK's
// own schemas: each must be a JSON-RPC message, and each request,
// notification and answer of the client must match the schema of its kind.
// Prints "ok {count}" and exits 0, or names the first message that fails.
const fs = require("fs");
const types = require("@modelcontextprotocol/sdk/types.js");

const requestSchemas = {
  "initialize": types.InitializeRequestSchema,
  "tools/list": types.ListToolsRequestSchema,
  "tools/call": types.CallToolRequestSchema,
  "resources/list": types.ListResourcesRequestSchema,
  "resources/templates/list": types.ListResourceTemplatesRequestSchema,
  "resources/read": types.ReadResourceRequestSchema,
};
const notificationSchemas = {
  "notifications/initialized": types.InitializedNotificationSchema,
  "notifications/cancelled": types.CancelledNotificationSchema,
};

function check(message) {
  if (!types.JSONRPCMessageSchema.safeParse(message).success) return "not a JSON-RPC message";
  if (message.method !== undefined) {
    const schemas = message.id !== undefined ? requestSchemas : notificationSchemas;
    const schema = schemas[message.method];
    if (!schema) return `no schema for ${message.method}`;
    const { jsonrpc, id, ...body } = message;
    return schema.safeParse(body).success ? null : `does not match the ${message.method} schema`;
  }
  if (message.error !== undefined) return types.JSONRPCErrorResponseSchema.safeParse(message).success ? null : "bad error answer";
  return types.ClientResultSchema.safeParse(message.result).success ? null : "bad result";
}

const lines = fs.readFileSync(process.argv[2], "utf8").split("\n").filter((line) => line.length > 0);
for (const [index, line] of lines.entries()) {
  const problem = check(JSON.parse(line));
  if (problem) {
    console.log(`message ${index + 1}: ${problem}: ${line}`);
    process.exit(1);
  }
}
console.log(`ok ${lines.length}`);
