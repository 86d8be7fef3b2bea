// The peer side of mcp_client_bench: the MCP SDK's own Client over its
// stdio transport, against the same server and with the same work
// (mcp_bench_work.cjs); a cold connect is spawn, initialize and tools/list.
// The server gets the environment this script was started with, less the
// NODE_PATH that finds the SDK, as our side passes its own: the SDK's
// default keeps only a few variables, and a server's start depends on the
// rest (node reads the whole bundle that NODE_EXTRA_CA_CERTS names, some
// 50 ms here).
//
//   NODE_PATH=… node mcp_client_vs_sdk.cjs CONNECTS SEQUENTIAL CONCURRENT BURSTS COMMAND ARGS…
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");
const { measure } = require("./mcp_bench_work.cjs");

const { NODE_PATH, ...serverEnvironment } = process.env;

async function connect(command, args) {
  const client = new Client({ name: "bench", version: "1" });
  await client.connect(new StdioClientTransport({ command, args, env: serverEnvironment, stderr: "pipe" }));
  await client.listTools();
  return client;
}

const [connects, sequential, concurrent, bursts] = process.argv.slice(2, 6).map(Number);
const [command, ...args] = process.argv.slice(6);
measure(() => connect(command, args), connects, sequential, concurrent, bursts).catch((error) => {
  console.error(error);
  process.exit(1);
});
