// Sends `total` hello requests to ws://127.0.0.1:PORT/ws keeping `inFlight`
// of them outstanding, and prints the time per message. The same client
// drives both servers, so the figures compare the servers alone.
//
//   node client.js PORT IN_FLIGHT TOTAL
const WebSocket = require('ws');

const [port, inFlight, total] = process.argv.slice(2).map(Number);
const socket = new WebSocket(`ws://127.0.0.1:${port}/ws`);
let sent = 0;
let answered = 0;
let started = 0n;

function sendOne() {
  sent += 1;
  socket.send(JSON.stringify({ id: sent, method: 'hello' }));
}

socket.on('open', () => {
  started = process.hrtime.bigint();
  while (sent < Math.min(inFlight, total)) sendOne();
});
socket.on('message', () => {
  answered += 1;
  if (sent < total) sendOne();
  if (answered === total) {
    const micros = Number(process.hrtime.bigint() - started) / 1000 / total;
    process.stdout.write(`${micros.toFixed(2)}\n`);
    socket.close();
  }
});
socket.on('error', (error) => {
  process.stderr.write(`${error.message}\n`);
  process.exit(1);
});
