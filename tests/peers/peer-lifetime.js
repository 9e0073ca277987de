'use strict';
// How every peer script lives: it runs until its standard input closes (the test that started it went
// away) or it gets SIGTERM/SIGINT, then runs `stop` once and exits; a fatal error of `main` is printed
// under the peer's name: a PeerError, the fault of how the peer was started (a wrong argument, a port
// another program holds), as its one line, anything else with its stack.

class PeerError extends Error {}

function stopWhenToldTo(stop) {
  let stopping = false;
  const once = async () => {
    if (stopping) return;
    stopping = true;
    await stop();
    process.exit(0);
  };
  process.on('SIGTERM', once);
  process.on('SIGINT', once);
  process.stdin.on('end', once);
  process.stdin.on('error', once);
  process.stdin.resume();
}

function runPeer(name, main) {
  main().catch((error) => {
    const told = error instanceof PeerError ? error.message : error && error.stack ? error.stack : error;
    process.stderr.write(`${name}: ${told}\n`);
    process.exit(1);
  });
}

module.exports = { PeerError, stopWhenToldTo, runPeer };
