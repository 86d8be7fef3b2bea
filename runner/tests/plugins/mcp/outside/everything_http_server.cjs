// Starts the reference "everything" server over streamable HTTP on a free
// port of 127.0.0.1 (its own listen() is kept to that address) and prints
// the port on the first line of standard output once it answers there.
const net = require("net");
const path = require("path");

const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (...args) {
  if (typeof args[0] === "number" || (typeof args[0] === "string" && /^\d+$/.test(args[0]))) {
    args[0] = Number(args[0]);
    if (typeof args[1] !== "string") args.splice(1, 0, "127.0.0.1");
  }
  return listen.apply(this, args);
};
// The server's own banner goes to standard error, so the port is the first line.
console.log = (...args) => console.error(...args);

const probe = net.createServer();
probe.listen(0, "127.0.0.1", () => {
  const port = probe.address().port;
  probe.close(() => {
    process.env.PORT = String(port);
    const entry = path.join(process.env.NODE_PATH, "@modelcontextprotocol/server-everything/dist/transports/streamableHttp.js");
    import(entry).catch((error) => {
      console.error(error);
      process.exit(1);
    });
    const attempt = () => {
      const socket = net.connect(port, "127.0.0.1", () => {
        socket.end();
        process.stdout.write(`${port}\n`);
      });
      socket.on("error", () => setTimeout(attempt, 50));
    };
    attempt();
  });
});
