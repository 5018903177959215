// Asks a second WGSL implementation (Dawn, through the `webgpu` npm package on its null
// back end, no GPU needed) whether each program is valid.
//   node dawn-check.mjs FILE.wgsl...        one JSON line per file
//   node dawn-check.mjs --stdin             a JSON array of {name, code} on stdin
//   node dawn-check.mjs --lines             one JSON {name, code, compute?} per stdin line, each
//                                           answered on its own line as soon as it is checked (the
//                                           oracle keeps one such process running for its batches
//                                           and its reductions)
// Each answer: {"name": ..., "ok": true|false, "errors": ["line:col message", ...]}. When the
// request names compute entry points (`compute: ["main", ...]`) and the module is valid, each is
// also made into a compute pipeline with layout 'auto', since Dawn checks some rules (limits,
// overrides, bindings shared between stages) only there: "pipeline": [{entry, ok, error}].
// NODE_PATH or a node_modules beside build-tools/ must hold webgpu.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import readline from 'node:readline';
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

// A pipeline error's own lines, without the trail of calls (" - While ...") Dawn adds.
function pipelineMessage(message) {
  const lines = [];
  for (const line of String(message).split('\n')) {
    if (line.startsWith(' - While')) break;
    if (line.trim()) lines.push(line.trim());
  }
  return lines.join(' ');
}

async function pipeline(module, entryPoint) {
  device.pushErrorScope('validation');
  try {
    device.createComputePipeline({ layout: 'auto', compute: { module, entryPoint } });
  } catch (e) {
    await device.popErrorScope();
    return { entry: entryPoint, ok: false, error: pipelineMessage(e.message || e) };
  }
  const err = await device.popErrorScope();
  return err ? { entry: entryPoint, ok: false, error: pipelineMessage(err.message) } : { entry: entryPoint, ok: true };
}

async function check(code, compute) {
  device.pushErrorScope('validation');
  const module = device.createShaderModule({ code });
  const info = await module.getCompilationInfo();
  await device.popErrorScope();
  const errors = info.messages
    .filter((m) => m.type === 'error')
    .map((m) => `${m.lineNum}:${m.linePos} ${m.message.split('\n')[0]}`);
  const out = { ok: errors.length === 0, errors };
  if (out.ok && compute && compute.length) {
    out.pipeline = [];
    for (const entry of compute) out.pipeline.push(await pipeline(module, entry));
  }
  return out;
}

if (process.argv[2] === '--lines') {
  const rl = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  for await (const line of rl) {
    if (!line.trim()) continue;
    const { name, code, compute } = JSON.parse(line);
    process.stdout.write(JSON.stringify({ name, ...(await check(code, compute)) }) + '\n');
  }
} else {
  let inputs;
  if (process.argv[2] === '--stdin') {
    inputs = JSON.parse(readFileSync(0, 'utf8'));
  } else {
    inputs = process.argv.slice(2).map((f) => ({ name: f, code: readFileSync(f, 'utf8') }));
  }
  const out = [];
  for (const { name, code, compute } of inputs) out.push(JSON.stringify({ name, ...(await check(code, compute)) }));
  process.stdout.write(out.join('\n') + (out.length ? '\n' : ''));
}
device.destroy();
// A pipe takes a large answer in pieces: exiting before the last one is written would cut it.
process.stdout.write('', () => process.exit(0));
