// The work both MCP client benchmarks' peers time with the SDK's Client:
// the median of CONNECTS connects, SEQUENTIAL echo calls and the median of
// BURSTS bursts of CONCURRENT ones on one connection, and this process's
// processor time over the calls. Prints one line of JSON, in ms.
// User and system time of this process between `since` and now.
function cpuMs(since) {
  const used = process.cpuUsage(since);
  return (used.user + used.system) / 1000;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// `connect` resolves to a client that has listed its tools.
async function measure(connect, connects, sequential, concurrent, burstCount) {
  const connectTimes = [];
  for (let i = 0; i < connects; ++i) {
    const start = performance.now();
    const client = await connect();
    connectTimes.push(performance.now() - start);
    await client.close();
  }
  const client = await connect();
  const echo = { name: "echo", arguments: { message: "ping" } };
  let cpuStart = process.cpuUsage();
  let start = performance.now();
  for (let i = 0; i < sequential; ++i) await client.callTool(echo);
  const sequentialMs = performance.now() - start;
  const sequentialCpuMs = cpuMs(cpuStart);
  cpuStart = process.cpuUsage();
  const bursts = [];
  for (let i = 0; i < burstCount; ++i) {
    start = performance.now();
    await Promise.all(Array.from({ length: concurrent }, () => client.callTool(echo)));
    bursts.push(performance.now() - start);
  }
  const concurrentCpuMs = cpuMs(cpuStart);
  const concurrentMs = median(bursts);
  await client.close();
  console.log(JSON.stringify({
    connect_ms: median(connectTimes),
    sequential_ms: sequentialMs,
    concurrent_ms: concurrentMs,
    sequential_cpu_ms: sequentialCpuMs,
    concurrent_cpu_ms: concurrentCpuMs,
  }));
}

module.exports = { measure };
