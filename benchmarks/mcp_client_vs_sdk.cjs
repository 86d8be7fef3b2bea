// The peer side of mcp_client_bench: the MCP SDK's own Client over its
// stdio transport, against the same server and with the same work. Prints
// one line of JSON: the median cold connect (spawn, initialize, tools/list)
// and the times of the sequential and concurrent echo calls, in ms.
//
//   NODE_PATH=… node mcp_client_vs_sdk.cjs CONNECTS SEQUENTIAL CONCURRENT COMMAND ARGS…
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");

async function connect(command, args) {
  const client = new Client({ name: "bench", version: "1" });
  await client.connect(new StdioClientTransport({ command, args, stderr: "pipe" }));
  await client.listTools();
  return client;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function main() {
  const [connects, sequential, concurrent] = process.argv.slice(2, 5).map(Number);
  const [command, ...args] = process.argv.slice(5);
  const connectTimes = [];
  for (let i = 0; i < connects; ++i) {
    const start = performance.now();
    const client = await connect(command, args);
    connectTimes.push(performance.now() - start);
    await client.close();
  }
  const client = await connect(command, args);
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
