// Times Dawn's module creation (the `webgpu` npm package in build-tools/, on its null back end)
// of one WGSL file: after W warm-ups (3 when not given), `node dawn_module.mjs FILE.wgsl N [W]`
// creates the module N times, each waiting for its compilation info, and prints one JSON line
// {"ok", "min_ms", "median_ms"}. Driven as tools/wgsl-oracle/dawn-check.mjs drives it.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', '..', 'build-tools', 'node_modules', 'noop.js'));
const { create, globals } = require('webgpu');
Object.assign(globalThis, globals);

const [file, count, warm] = process.argv.slice(2);
const code = readFileSync(file, 'utf8');
const runs = Math.max(1, Number(count) || 20);
const warmups = warm === undefined ? 3 : Math.max(0, Number(warm) || 0);
const gpu = create(['backend=null']);

// A device of its own for each creation: a device hands back the module it made of the same
// text while that one lives, without compiling again (and a second large text on one device
// ends the process).
async function once() {
  const device = await (await gpu.requestAdapter()).requestDevice();
  const t0 = process.hrtime.bigint();
  const module = device.createShaderModule({ code });
  const info = await module.getCompilationInfo();
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  device.destroy();
  return { ms, ok: !info.messages.some((m) => m.type === 'error') };
}

let ok = true;
for (let i = 0; i < warmups; ++i) ok = (await once()).ok && ok;
const times = [];
for (let i = 0; i < runs; ++i) {
  const r = await once();
  ok = r.ok && ok;
  times.push(r.ms);
}
times.sort((a, b) => a - b);
console.log(JSON.stringify({ ok, min_ms: times[0], median_ms: times[Math.floor(times.length / 2)] }));
process.exit(0);
