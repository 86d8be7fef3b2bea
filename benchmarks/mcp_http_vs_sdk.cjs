// The peer side of mcp_http_bench: the MCP SDK's own Client over its
// streamable-HTTP transport, against the same server and with the same
// work (mcp_bench_work.cjs); a connect is initialize, initialized and
// tools/list.
//
//   NODE_PATH=… node mcp_http_vs_sdk.cjs CONNECTS SEQUENTIAL CONCURRENT BURSTS URL
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StreamableHTTPClientTransport } = require("@modelcontextprotocol/sdk/client/streamableHttp.js");
const { measure } = require("./mcp_bench_work.cjs");

async function connect(url) {
  const client = new Client({ name: "bench", version: "1" });
  await client.connect(new StreamableHTTPClientTransport(new URL(url)));
  await client.listTools();
  return client;
}

const [connects, sequential, concurrent, bursts] = process.argv.slice(2, 6).map(Number);
const url = process.argv[6];
measure(() => connect(url), connects, sequential, concurrent, bursts).catch((error) => {
  console.error(error);
  process.exit(1);
});
