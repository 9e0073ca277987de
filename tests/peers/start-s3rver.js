#!/usr/bin/env node
// Starts s3rver on 127.0.0.1 for the S3 uploader tests.
//
//   node start-s3rver.js [--port N] [--directory DIR] [--bucket NAME]...
//
// Port 0 (the default) lets the system choose. When the server listens it prints one line to stdout,
// "listening 127.0.0.1:<port>", and keeps running until stdin closes or it gets SIGTERM/SIGINT. A port
// another program holds, or a wrong argument, is said in one line, and it exits 1. Without --directory the
// objects go to a fresh temporary folder that is removed on exit. Requests are accepted with the access
// key "S3RVER" (secret "S3RVER"); s3rver does not verify version 4 signatures. A listing of fewer keys
// than the bucket holds is answered as S3 answers it (see single-des.js).
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
require('./single-des').provideSingleDes();
const S3rver = require('s3rver');
const { PeerError, stopWhenToldTo, runPeer } = require('./peer-lifetime');

function parseArguments(argv) {
  const options = { port: 0, directory: null, buckets: [] };
  for (let i = 0; i < argv.length; i += 1) {
    const value = argv[i + 1];
    switch (argv[i]) {
      case '--port':
        options.port = Number.parseInt(value, 10);
        i += 1;
        break;
      case '--directory':
        options.directory = value;
        i += 1;
        break;
      case '--bucket':
        options.buckets.push(value);
        i += 1;
        break;
      default:
        throw new PeerError(`unknown argument ${argv[i]}`);
    }
  }
  if (!Number.isInteger(options.port) || options.port < 0 || options.port > 65535) {
    throw new PeerError('--port needs a number from 0 to 65535');
  }
  return options;
}

// s3rver's own run() leaves a failed listen as an unhandled error event, which ends node with its stack.
function listen(server, port) {
  return new Promise((resolve, reject) => {
    const httpServer = server.listen(port, '127.0.0.1', () => resolve(httpServer));
    httpServer.once('error', (error) =>
      reject(
        error.code === 'EADDRINUSE'
          ? new PeerError(`port ${port} on 127.0.0.1 is taken by another program; stop it or give another --port`)
          : error,
      ),
    );
  });
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const ownDirectory = options.directory === null;
  const directory = ownDirectory ? fs.mkdtempSync(path.join(os.tmpdir(), 's3rver-')) : options.directory;

  const server = new S3rver({
    address: '127.0.0.1',
    port: options.port,
    directory,
    silent: true,
    configureBuckets: options.buckets.map((name) => ({ name })),
  });
  const removeOwnDirectory = () => {
    if (ownDirectory) fs.rmSync(directory, { recursive: true, force: true });
  };
  let httpServer;
  try {
    await server.configureBuckets();
    httpServer = await listen(server, options.port);
  } catch (error) {
    removeOwnDirectory();
    throw error;
  }
  const { address, port } = httpServer.address();
  process.stdout.write(`listening ${address}:${port}\n`);

  stopWhenToldTo(async () => {
    await new Promise((resolve) => httpServer.close(resolve));
    removeOwnDirectory();
  });
}

runPeer('start-s3rver', main);
