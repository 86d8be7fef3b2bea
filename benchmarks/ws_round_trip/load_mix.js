// The clients of the two-Device load mix: for SECONDS, RATE `chats.send`s a
// second spread over both Devices' sender connections and over the CHATS
// (a comma-separated list of chat ids both Devices hold), each sent on
// time whether or not the one before was answered; and READERS connections,
// half on each Device, that read every frame either serve sends them.
// Prints one JSON line: per Device the sends, the answered ones, the
// failures and the p50 and p99 of a send's answer in milliseconds, and the
// frames and bytes the readers got.
//
//   node load_mix.js PORT_A PORT_B SECONDS RATE READERS CHATS
const WebSocket = require('ws');

const [portA, portB, seconds, rate, readers] = process.argv.slice(2, 7).map(Number);
const chats = process.argv[7].split(',');
const sendersPerDevice = 5;

function open(port) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(`ws://127.0.0.1:${port}/ws`, { maxPayload: 0 });
    socket.on('open', () => resolve(socket));
    socket.on('error', reject);
  });
}

function device(name, port) {
  return { name, port, sent: 0, answered: 0, failed: 0, latencies: [], frames: 0, bytes: 0 };
}

// A sender connection: replies are matched to their send by id; events are
// only counted, as a reader's are.
function sender(socket, stats) {
  let next = 0;
  const waiting = new Map();
  socket.on('message', (data) => {
    stats.frames += 1;
    stats.bytes += data.length;
    if (data.length > 9 && data.toString('latin1', 0, 9) === '{"event":') return;
    const message = JSON.parse(data);
    const started = waiting.get(message.id);
    if (started === undefined) return;
    waiting.delete(message.id);
    stats.latencies.push(Number(process.hrtime.bigint() - started) / 1e6);
    if (message.error) stats.failed += 1;
    else stats.answered += 1;
  });
  return (chatId, text) => {
    next += 1;
    waiting.set(next, process.hrtime.bigint());
    stats.sent += 1;
    socket.send(JSON.stringify({ id: next, method: 'chats.send', params: { chat_id: chatId, text } }));
  };
}

function reader(socket, stats) {
  socket.on('message', (data) => {
    stats.frames += 1;
    stats.bytes += data.length;
  });
}

function quantile(samples, q) {
  if (samples.length === 0) return null;
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

async function main() {
  const devices = [device('A', portA), device('B', portB)];
  const sends = [];
  const sockets = [];
  for (const d of devices) {
    for (let i = 0; i < sendersPerDevice; i += 1) {
      const socket = await open(d.port);
      sockets.push(socket);
      sends.push(sender(socket, d));
    }
    for (let i = 0; i < readers / 2; i += 1) {
      const socket = await open(d.port);
      sockets.push(socket);
      reader(socket, d);
    }
  }
  // Senders alternate between the Devices, so each gets half the rate.
  const order = [];
  for (let i = 0; i < sendersPerDevice; i += 1) order.push(sends[i], sends[sendersPerDevice + i]);
  const total = Math.round(seconds * rate);
  const started = process.hrtime.bigint();
  for (let n = 0; n < total; n += 1) {
    const due = started + BigInt(Math.round((n * 1e9) / rate));
    const wait = Number(due - process.hrtime.bigint()) / 1e6;
    if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
    order[n % order.length](chats[n % chats.length], `message ${n}`);
  }
  // The last answers.
  const deadline = Date.now() + 30000;
  while (devices.some((d) => d.answered + d.failed < d.sent) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const result = {};
  for (const d of devices) {
    result[d.name] = {
      sent: d.sent, answered: d.answered, failed: d.failed,
      p50_ms: quantile(d.latencies, 0.5), p99_ms: quantile(d.latencies, 0.99), frames: d.frames, bytes: d.bytes,
    };
  }
  console.log(JSON.stringify(result));
  for (const socket of sockets) socket.close();
}

main().catch((error) => {
  process.stderr.write(`${error.stack}\n`);
  process.exit(1);
});
