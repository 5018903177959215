// Layout and indexing shapes: push constants, matrices in arrays, nested structs, value arrays
// indexed at run time, pointer arguments and private state.
enable push_constant;

struct Push {
    tint: vec4<f32>,
    index: u32,
}

struct Bone {
    pose: mat4x3<f32>,
    scale: vec2<f32>,
}

struct Skeleton {
    bones: array<Bone, 4>,
    blend: array<mat2x2<f32>, 2>,
    weights: array<vec4<f32>, 3>,
}

var<push_constant> push: Push;
@group(0) @binding(0) var<uniform> skeleton: Skeleton;
@group(0) @binding(1) var<storage, read_write> result: array<vec4<f32>>;
var<private> history: array<vec4<f32>, 4>;
var<workgroup> scratch: array<Bone, 2>;

const WEIGHTS = array<f32, 4>(0.1, 0.2, 0.3, 0.4);

fn accumulate(sum: ptr<function, vec4<f32>>, v: vec4<f32>) {
    *sum = *sum + v;
    (*sum).x += 1.0;
}

fn remember(slot: u32, v: vec4<f32>) {
    history[slot & 3u] = v;
}

@compute @workgroup_size(2)
fn main(@builtin(local_invocation_index) li: u32) {
    let bone = skeleton.bones[push.index & 3u];
    var sum = vec4<f32>(bone.pose * vec4<f32>(1.0), 1.0);
    accumulate(&sum, skeleton.weights[li % 3u]);
    let m = skeleton.blend[li & 1u];
    sum += vec4<f32>(m[li & 1u], m[1]) * WEIGHTS[li];
    let local_weights = array<f32, 4>(sum.x, sum.y, sum.z, sum.w);
    sum.w = local_weights[li];
    var mats = array<mat2x2<f32>, 2>(m, transpose(m));
    sum.x += mats[li][li & 1u][0];
    scratch[li].scale = bone.scale;
    workgroupBarrier();
    sum.y += scratch[1u - li].scale.x;
    remember(li, sum);
    result[li] = history[li & 3u] * push.tint;
}
