// `hello` latency of CLIENTS clients, each with one request in flight for
// SECONDS, first alone and then while one more client renames a chat in a
// loop, one rename after the other. Prints the p50 and p99 of both phases in
// milliseconds and the ratio of the p99s: a store write must not hold up
// the threads that answer everyone else.
//
//   node hello_under_writes.js PORT CLIENTS SECONDS [alone]
//
// With "alone" (an echo peer) only the first phase runs, and one line says
// its p50, p99 and request count.
const WebSocket = require('ws');

const { spawn } = require('child_process');

const [port, clients, seconds] = process.argv.slice(2).map(Number);
const url = `ws://127.0.0.1:${port}/ws`;
const events = { count: 0, bytes: 0 };
// The renaming client waits for each reply before the next rename.
const renamesInFlight = 1;

function open() {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url);
    socket.on('open', () => resolve(socket));
    socket.on('error', reject);
  });
}

// Sends `method` with `params` and resolves with the reply; events are ignored.
function caller(socket) {
  let next = 0;
  const waiting = new Map();
  socket.on('message', (data) => {
    // Events are only counted: parsing each would load this client, not the server.
    if (data.length > 9 && data.toString('latin1', 0, 9) === '{"event":') {
      events.count += 1;
      events.bytes += data.length;
      return;
    }
    const message = JSON.parse(data);
    if (message.id === undefined || !waiting.has(message.id)) return;
    const done = waiting.get(message.id);
    waiting.delete(message.id);
    done(message);
  });
  return (method, params) => new Promise((resolve) => {
    next += 1;
    waiting.set(next, resolve);
    socket.send(JSON.stringify({ id: next, method, params }));
  });
}

async function helloLoop(call, until, samples) {
  while (process.hrtime.bigint() < until) {
    const started = process.hrtime.bigint();
    await call('hello');
    samples.push(Number(process.hrtime.bigint() - started) / 1e6);
  }
}

async function phase(calls) {
  const samples = [];
  const until = process.hrtime.bigint() + BigInt(seconds * 1e9);
  await Promise.all(calls.map((call) => helloLoop(call, until, samples)));
  samples.sort((a, b) => a - b);
  const at = (q) => samples[Math.min(samples.length - 1, Math.floor(q * samples.length))];
  return { p50: at(0.5), p99: at(0.99), count: samples.length };
}

// Against an echo peer: the same clients and requests, without the writer.
async function aloneOnly() {
  const sockets = await Promise.all(Array.from({ length: clients }, open));
  const calls = sockets.map(caller);
  await phase(calls);  // warm-up
  const alone = await phase(calls);
  console.log(`${alone.p50.toFixed(2)} ${alone.p99.toFixed(2)} ${alone.count}`);
  for (const socket of sockets) socket.close();
}

async function main() {
  const sockets = await Promise.all(Array.from({ length: clients }, open));
  const calls = sockets.map(caller);
  await phase(calls);  // warm-up
  const alone = await phase(calls);

  // The writer is a process of its own, so its work does not slow the
  // clients that measure.
  const writer = spawn(process.execPath, [__filename, String(port), 'rename'], { stdio: ['ignore', 'pipe', 'inherit'] });
  let renamesText = '';
  writer.stdout.on('data', (chunk) => { renamesText += chunk; });
  await new Promise((resolve, reject) => {  // ready: it renames from here on
    writer.stdout.once('data', resolve);
    writer.once('exit', () => reject(new Error('the renaming client ended early')));
  });
  const busy = await phase(calls);
  writer.kill('SIGTERM');
  await new Promise((resolve) => writer.on('exit', resolve));
  const renames = Number(renamesText.trim().split('\n').pop()) || 0;

  const row = (name, p) => `${name.padEnd(16)} ${p.p50.toFixed(2).padStart(9)} ${p.p99.toFixed(2).padStart(9)} ${String(p.count).padStart(9)}`;
  console.log(`${'hello'.padEnd(16)} ${'p50 ms'.padStart(9)} ${'p99 ms'.padStart(9)} ${'requests'.padStart(9)}`);
  console.log(row('alone', alone));
  console.log(row('with renames', busy));
  console.log(`renames per second: ${(renames / seconds).toFixed(0)}; events seen by the clients: ${events.count}` +
              ` (${(events.bytes / Math.max(events.count, 1)).toFixed(0)} bytes each)`);
  console.log(`p99 ratio (with renames / alone): ${(busy.p99 / alone.p99).toFixed(2)}x (target <= 2x)`);
  for (const socket of sockets) socket.close();
}

// The eleventh client: renames one group chat in a loop, and
// prints "ready" and then, when told to end, how many renames it did.
async function renameForever() {
  const write = caller(await open());
  const identity = await write('identity.create', { device_name: 'bench' });
  if (identity.error) throw new Error(identity.error.message);
  const bot = await write('bots.create', { name: 'Bench', runner_id: identity.result.device_id });
  if (bot.error) throw new Error(bot.error.message);
  const made = await write('chats.create', { kind: 'group', title: 'bench', bot_ids: [bot.result.bot.id] });
  if (made.error) throw new Error(made.error.message);
  const chatId = made.result.chat.meta ? made.result.chat.meta.id : made.result.chat.id;
  let renames = 0;
  process.on('SIGTERM', () => {
    process.stdout.write(`${renames}\n`, () => process.exit(0));
  });
  process.stdout.write('ready\n');
  const renameLoop = async (lane) => {
    for (;;) {
      const reply = await write('chats.rename', { chat_id: chatId, title: `title ${lane} ${renames}` });
      if (reply.error) throw new Error(reply.error.message);
      renames += 1;
    }
  };
  await Promise.all(Array.from({ length: renamesInFlight }, (_, lane) => renameLoop(lane)));
}

const mode = process.argv[5] === 'alone' ? aloneOnly : main;
(process.argv[3] === 'rename' ? renameForever() : mode()).catch((error) => {
  process.stderr.write(`${error.stack}\n`);
  process.exit(1);
});
