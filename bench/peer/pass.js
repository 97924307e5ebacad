// The peer of the pass row: another stack's BACnet/IP client reads the present
// value of the driver's seven points from the simulated device, one request
// at a time, as a pass does.
//
//   node pass.js SIM_PORT PASSES  ->  one line on standard error:
//   peer passes=.. pass_median_us=..

'use strict';

const path = require('path');
const Bacnet = require('@bacnet-js/client').default;
const Transport = require(path.join(require.resolve('@bacnet-js/client'), '..', 'lib', 'transport')).default;

// Bound to a free loopback port rather than the BACnet port, which may be taken.
class LoopbackTransport extends Transport {
  open() {
    this._server.bind(0, '127.0.0.1');
  }
}

const POINTS = [
  [3, 10143], [3, 10158], [3, 10152], [3, 10170],
  [0, 19224], [0, 10476], [0, 10473],
];
const PRESENT_VALUE = 85;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const n = sorted.length;
  return n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

async function main() {
  const simPort = Number(process.argv[2]);
  const passes = Number(process.argv[3] || 500);
  if (!simPort || !passes) {
    console.error('usage: node pass.js SIM_PORT PASSES');
    process.exit(2);
  }
  const transport = new LoopbackTransport({ port: 0, interface: '127.0.0.1', broadcastAddress: '127.255.255.255' });
  const client = new Bacnet({ transport, apduTimeout: 1000 });
  await new Promise((resolve) => setTimeout(resolve, 50));  // the socket is bound
  const receiver = { address: `127.0.0.1:${simPort}` };

  async function pass() {
    for (const [type, instance] of POINTS) {
      const answer = await client.readProperty(receiver, { type, instance }, PRESENT_VALUE);
      if (!answer || !answer.values || answer.values.length !== 1) throw new Error(`no value of ${type}:${instance}`);
    }
  }

  const warmup = 50;
  const took = [];
  for (let i = 0; i < warmup + passes; ++i) {
    const start = process.hrtime.bigint();
    await pass();
    const micros = Number(process.hrtime.bigint() - start) / 1000;
    if (i >= warmup) took.push(micros);
  }
  client.close();
  console.error(`peer passes=${passes} pass_median_us=${median(took).toFixed(1)}`);
}

main().catch((error) => {
  console.error(`peer: ${error.message}`);
  process.exit(1);
});
