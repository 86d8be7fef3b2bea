// The peer side of the round-trip benchmark: a WebSocket server on
// 127.0.0.1 (port 0) that sends every text message straight back. Prints
// {"event":"ready","port":N} once it listens, like `zelto serve --ready-stdout`.
const { WebSocketServer } = require('ws');

const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
server.on('connection', (socket) => {
  socket.on('message', (data, isBinary) => socket.send(data, { binary: isBinary }));
});
server.on('listening', () => {
  process.stdout.write(JSON.stringify({ event: 'ready', port: server.address().port }) + '\n');
});
