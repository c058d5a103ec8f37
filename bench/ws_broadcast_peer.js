#!/usr/bin/env node
// The WebSocket broadcast server a developer would otherwise put up, on Node's `ws`, for
// benchmarks to measure the service's event stream against: it accepts clients on
// 127.0.0.1:PORT, any path, and sends each line it reads on standard input, as one text
// message, to every client connected. It prints "listening PORT" once clients can
// connect; at the end of its input it closes every client with 1001 and exits.
// Usage: node bench/ws_broadcast_peer.js PORT   (Debian packages nodejs and node-ws)
'use strict';

// Debian's node-ws lives here; Debian's own node looks here by itself, other builds do not.
module.paths.push('/usr/share/nodejs');
const { WebSocket, WebSocketServer } = require('ws');
const readline = require('readline');

const port = Number(process.argv[2]);
if (process.argv.length !== 3 || !Number.isInteger(port) || port < 1 || port > 65535) {
  console.error('usage: ws_broadcast_peer.js PORT');
  process.exit(2);
}

// As the service does, and as clients expect of a stream of small JSON events: no
// compression.
const server = new WebSocketServer({ host: '127.0.0.1', port, perMessageDeflate: false });
server.on('listening', () => console.log(`listening ${port}`));
server.on('error', (error) => {
  console.error(`ws_broadcast_peer: ${error.message}`);
  process.exit(1);
});
// A client's fault ends that client only.
server.on('connection', (client) => client.on('error', () => client.terminate()));

// The message is made once and shared, as `ws`'s own broadcast example does.
function broadcast(line) {
  const message = Buffer.from(line);
  for (const client of server.clients) {
    if (client.readyState === WebSocket.OPEN) client.send(message, { binary: false });
  }
}

const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
input.on('line', broadcast);
input.on('close', () => {
  for (const client of server.clients) client.close(1001);
  server.close();
});
