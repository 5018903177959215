// Asks a second WGSL implementation (Dawn, through the `webgpu` npm package on its null
// back end, no GPU needed) whether each program is valid.
//   node dawn-check.mjs FILE.wgsl...        one JSON line per file
//   node dawn-check.mjs --stdin             a JSON array of {name, code} on stdin
// Each line: {"name": ..., "ok": true|false, "errors": ["line:col message", ...]}.
// NODE_PATH or a node_modules beside build-tools/ must hold webgpu.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const require = createRequire(path.join(root, 'build-tools', 'node_modules', 'noop.js'));
const { create, globals } = require('webgpu');
Object.assign(globalThis, globals);

const gpu = create(['backend=null']);
const adapter = await gpu.requestAdapter();
// Every feature the null adapter has, so `enable` directives of those extensions are allowed.
const device = await adapter.requestDevice({ requiredFeatures: [...adapter.features] });

async function check(code) {
  device.pushErrorScope('validation');
  const module = device.createShaderModule({ code });
  const info = await module.getCompilationInfo();
  await device.popErrorScope();
  const errors = info.messages
    .filter((m) => m.type === 'error')
    .map((m) => `${m.lineNum}:${m.linePos} ${m.message.split('\n')[0]}`);
  return { ok: errors.length === 0, errors };
}

let inputs;
if (process.argv[2] === '--stdin') {
  inputs = JSON.parse(readFileSync(0, 'utf8'));
} else {
  inputs = process.argv.slice(2).map((f) => ({ name: f, code: readFileSync(f, 'utf8') }));
}
const out = [];
for (const { name, code } of inputs) out.push(JSON.stringify({ name, ...(await check(code)) }));
process.stdout.write(out.join('\n') + (out.length ? '\n' : ''));
device.destroy();
process.exit(0);
