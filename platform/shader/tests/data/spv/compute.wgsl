// Compute shapes: storage buffers, atomics, workgroup memory and barriers, control flow.
struct Params {
    count: u32,
    scale: f32,
    offsets: vec2<i32>,
}

struct Particles {
    header: vec4<f32>,
    items: array<vec4<f32>>,
}

struct Counters {
    total: atomic<u32>,
    lowest: atomic<i32>,
    flags: array<atomic<u32>, 4>,
}

@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read_write> particles: Particles;
@group(0) @binding(2) var<storage, read_write> counters: Counters;
@group(0) @binding(3) var<storage, read> input: array<u32>;
@group(1) @binding(0) var<storage, read_write> output: array<i32>;
@group(1) @binding(5) var<storage, read> never_used: array<u32>;

var<workgroup> tile: array<u32, 64>;
var<workgroup> shared_sum: atomic<u32>;
var<private> lcg: u32 = 1u;

override SCALE: f32 = 2.0;
override ENABLED: bool = true;
@id(7) override BIAS: i32 = -3;

fn divide(a: i32, b: i32) -> i32 {
    return a / b + a % b;
}

fn bump(p: ptr<function, u32>, by: u32) {
    *p += by;
}

fn pick(i: u32) -> u32 {
    var local = array<u32, 4>(1u, 2u, 3u, 4u);
    let m = mat2x2<f32>(1.0, 2.0, 3.0, 4.0);
    let col = m[i & 1u];
    return local[i] + u32(col.x);
}

@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>,
        @builtin(local_invocation_index) li: u32,
        @builtin(workgroup_id) wg: vec3<u32>,
        @builtin(num_workgroups) nwg: vec3<u32>) {
    let n = arrayLength(&input);
    let i = gid.x;
    tile[li] = select(0u, input[i], i < n);
    workgroupBarrier();
    var acc = 0u;
    for (var k = 0u; k < 64u; k++) {
        if (k == li) { continue; }
        acc += tile[k];
    }
    bump(&acc, pick(li));
    atomicAdd(&shared_sum, acc);
    workgroupBarrier();
    if (li == 0u) {
        atomicAdd(&counters.total, atomicLoad(&shared_sum));
    }
    atomicMin(&counters.lowest, i32(i) + BIAS);
    let old = atomicExchange(&counters.flags[i % 4u], 1u);
    let r = atomicCompareExchangeWeak(&counters.flags[0], 0u, 2u);
    if (r.exchanged) { atomicOr(&counters.flags[1], old); }
    atomicStore(&counters.flags[3], 9u);
    var v = i32(i) - 3;
    switch (v) {
        case 0, 1: { v = 10; }
        case 2: { v = divide(v, 0); }
        default: { v = divide(v, -1); }
    }
    loop {
        v -= 1;
        if (v < 0) { break; }
        continuing {
            break if v > 1000;
        }
    }
    while (v < 5) { v += 2; }
    if (i < arrayLength(&particles.items)) {
        particles.items[i] = particles.items[i] * params.scale * SCALE + vec4<f32>(f32(wg.x), f32(nwg.y), 0.0, 1.0);
    }
    if (ENABLED && i < arrayLength(&output)) {
        output[i] = v + params.offsets.x + i32(lcg);
    }
    storageBarrier();
    let uniform_sum = workgroupUniformLoad(&tile[0]);
    _ = uniform_sum;
}
