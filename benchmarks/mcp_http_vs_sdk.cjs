// The peer side of mcp_http_bench: the MCP SDK's own Client over its
// streamable-HTTP transport, against the same server and with the same
// work. Prints one line of JSON: the median connect (initialize,
// initialized, tools/list) and the times of the sequential and concurrent
// echo calls, in ms.
//
//   NODE_PATH=… node mcp_http_vs_sdk.cjs CONNECTS SEQUENTIAL CONCURRENT URL
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StreamableHTTPClientTransport } = require("@modelcontextprotocol/sdk/client/streamableHttp.js");

async function connect(url) {
  const client = new Client({ name: "bench", version: "1" });
  await client.connect(new StreamableHTTPClientTransport(new URL(url)));
  await client.listTools();
  return client;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function main() {
  const [connects, sequential, concurrent] = process.argv.slice(2, 5).map(Number);
  const url = process.argv[5];
  const connectTimes = [];
  for (let i = 0; i < connects; ++i) {
    const start = performance.now();
    const client = await connect(url);
    connectTimes.push(performance.now() - start);
    await client.close();
  }
  const client = await connect(url);
  const echo = { name: "echo", arguments: { message: "ping" } };
  let start = performance.now();
  for (let i = 0; i < sequential; ++i) await client.callTool(echo);
  const sequentialMs = performance.now() - start;
  start = performance.now();
  await Promise.all(Array.from({ length: concurrent }, () => client.callTool(echo)));
  const concurrentMs = performance.now() - start;
  await client.close();
  console.log(JSON.stringify({ connect_ms: median(connectTimes), sequential_ms: sequentialMs, concurrent_ms: concurrentMs }));
}

main().catch((error) => { console.error(error); process.exit(1); });
