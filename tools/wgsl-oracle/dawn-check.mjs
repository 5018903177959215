// Asks a second WGSL implementation (Dawn, through the `webgpu` npm package on its null
// back end, no GPU needed) whether each program is valid.
//   node dawn-check.mjs FILE.wgsl...        one JSON line per file
//   node dawn-check.mjs --stdin             a JSON array of {name, code} on stdin
//   node dawn-check.mjs --lines             one JSON {name, code, pipelines?} per stdin line, each
//                                           answered on its own line as soon as it is checked (the
//                                           oracle keeps one such process running for its batches
//                                           and its reductions)
//   node dawn-check.mjs --self-check        one valid and one invalid program; exits 0 when Dawn
//                                           takes the first and refuses the second (install-deps
//                                           checks the install so)
// Each answer: {"name": ..., "ok": true|false, "errors": ["line:col message", ...]}. When the
// request names pipelines and the module is valid, each is also made with layout 'auto', since
// WebGPU checks some rules (limits, override values, bindings shared between stages) only there:
// "pipeline": [{entry, ok, error}]. A pipeline is {stage, entry, constants, inputs, outputs,
// partner}: a compute one is made as it is; a vertex one gets a vertex buffer per input
// ({location, kind}: kind f, i or u) and no fragment stage; a fragment one gets the vertex
// stage of the `partner` module, a colour target per output ({location, kind, blend_src}) and a
// depth target when it writes the depth (`depth`).
// NODE_PATH or a node_modules beside build-tools/ must hold webgpu.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
// The package is an ES module: found with require's resolution (the one that honours NODE_PATH
// and build-tools/), loaded with import(), which every node with ES modules takes; require() of
// an ES module needs node 20.19 or later, and Debian 12's is 18.
const require = createRequire(path.join(root, 'build-tools', 'node_modules', 'noop.js'));
const { create, globals } = await import(pathToFileURL(require.resolve('webgpu')).href);
Object.assign(globalThis, globals);

const gpu = create(['backend=null']);
const adapter = await gpu.requestAdapter();
// Every feature the null adapter has, so `enable` directives of those extensions are allowed.
const device = await adapter.requestDevice({ requiredFeatures: [...adapter.features] });

// A pipeline error's own lines, without the trail of calls (" - While ...") Dawn adds; an
// error of the shader's code at pipeline creation (override values) is its own message alone,
// without the line naming Dawn's writer before it or the program's text it quotes after it.
function pipelineMessage(message) {
  const lines = [];
  for (const line of String(message).split('\n')) {
    const shader = /^(?::\d+:\d+ )?error: (.*)$/.exec(line.trim());
    if (shader) return shader[1];
    if (line.startsWith(' - While')) break;
    if (line.trim()) lines.push(line.trim());
  }
  return lines.join(' ');
}

const VERTEX_FORMATS = { f: 'float32x4', i: 'sint32x4', u: 'uint32x4' };
const TARGET_FORMATS = { f: 'r32float', i: 'r32sint', u: 'r32uint' };

function vertexBuffers(inputs) {
  return (inputs || []).map((i) => ({
    arrayStride: 16,
    attributes: [{ format: VERTEX_FORMATS[i.kind], offset: 0, shaderLocation: i.location }],
  }));
}

// Locations past WebGPU's most colour attachments get no target: the shader's own output is
// refused for them, and a sparse array that long is no descriptor.
const MAX_TARGETS = 8;

function colourTargets(outputs) {
  const targets = [];
  const dual = (outputs || []).some((o) => o.blend_src !== undefined && o.blend_src !== null);
  for (const o of outputs || []) {
    if (o.blend_src || o.location >= MAX_TARGETS) continue;
    const t = { format: TARGET_FORMATS[o.kind] };
    if (dual) {
      const c = { srcFactor: 'src1', dstFactor: 'one-minus-src1', operation: 'add' };
      t.format = 'rgba8unorm';
      t.blend = { color: c, alpha: c };
    }
    targets[o.location] = t;
  }
  for (let k = 0; k < targets.length; ++k) if (!targets[k]) targets[k] = null;
  return targets;
}

function describe(module, p) {
  const constants = p.constants || {};
  if (p.stage === 'compute') {
    return ['createComputePipeline', { layout: 'auto', compute: { module, entryPoint: p.entry, constants } }];
  }
  const depthStencil = { format: 'depth32float', depthWriteEnabled: true, depthCompare: 'always' };
  const desc = { layout: 'auto', primitive: { topology: 'point-list' } };
  if (p.stage === 'vertex') {
    desc.vertex = { module, entryPoint: p.entry, constants, buffers: vertexBuffers(p.inputs) };
    desc.depthStencil = depthStencil;
  } else {
    const partner = device.createShaderModule({ code: p.partner });
    desc.vertex = { module: partner, entryPoint: 'main' };
    const targets = colourTargets(p.outputs);
    desc.fragment = { module, entryPoint: p.entry, constants, targets };
    if (p.depth || !targets.length) desc.depthStencil = depthStencil;
  }
  return ['createRenderPipeline', desc];
}

async function pipeline(module, p) {
  device.pushErrorScope('validation');
  try {
    const [how, desc] = describe(module, p);
    device[how](desc);
  } catch (e) {
    await device.popErrorScope();
    return { entry: p.entry, ok: false, error: pipelineMessage(e.message || e) };
  }
  const err = await device.popErrorScope();
  return err ? { entry: p.entry, ok: false, error: pipelineMessage(err.message) } : { entry: p.entry, ok: true };
}

async function check(code, pipelines) {
  device.pushErrorScope('validation');
  const module = device.createShaderModule({ code });
  const info = await module.getCompilationInfo();
  await device.popErrorScope();
  const errors = info.messages
    .filter((m) => m.type === 'error')
    .map((m) => `${m.lineNum}:${m.linePos} ${m.message.split('\n')[0]}`);
  const out = { ok: errors.length === 0, errors };
  if (out.ok && pipelines && pipelines.length) {
    out.pipeline = [];
    for (const p of pipelines) out.pipeline.push(await pipeline(module, p));
  }
  return out;
}

if (process.argv[2] === '--self-check') {
  const valid = await check('@compute @workgroup_size(1) fn main() {}', []);
  const invalid = await check('fn f() -> i32 { return 1.5; }', []);
  process.stdout.write(JSON.stringify({ valid, invalid }) + '\n');
  process.exitCode = valid.ok && !invalid.ok && invalid.errors.length ? 0 : 1;
} else if (process.argv[2] === '--lines') {
  const rl = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  for await (const line of rl) {
    if (!line.trim()) continue;
    const { name, code, pipelines } = JSON.parse(line);
    process.stdout.write(JSON.stringify({ name, ...(await check(code, pipelines)) }) + '\n');
  }
} else {
  let inputs;
  if (process.argv[2] === '--stdin') {
    inputs = JSON.parse(readFileSync(0, 'utf8'));
  } else {
    inputs = process.argv.slice(2).map((f) => ({ name: f, code: readFileSync(f, 'utf8') }));
  }
  const out = [];
  for (const { name, code, pipelines } of inputs) out.push(JSON.stringify({ name, ...(await check(code, pipelines)) }));
  process.stdout.write(out.join('\n') + (out.length ? '\n' : ''));
}
device.destroy();
// A pipe takes a large answer in pieces: exiting before the last one is written would cut it.
process.stdout.write('', () => process.exit(process.exitCode ?? 0));
