#!/usr/bin/env node
// A subscriber of the event stream on Node's `ws`, as a client author would write one:
// prints each message on a line of its own until the WebSocket ends.
// Usage: node ws_subscriber.js URL   (Debian packages nodejs and node-ws)
'use strict';

// Debian's node-ws lives here; Debian's own node looks here by itself, other builds do not.
module.paths.push('/usr/share/nodejs');
const { WebSocket } = require('ws');

const socket = new WebSocket(process.argv[2]);
socket.on('message', (message) => process.stdout.write(`${message}\n`));
socket.on('close', () => process.exit(0));
socket.on('error', (error) => {
  console.error(`ws_subscriber: ${error.message}`);
  process.exit(1);
});
