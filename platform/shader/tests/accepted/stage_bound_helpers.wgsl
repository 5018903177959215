// Stage-bound operations in functions that the entry points of their stage call; a function
// holding operations of two stages is fine while no entry point calls it.
@group(0) @binding(0) var t: texture_2d<f32>;
@group(0) @binding(1) var s: sampler;
@group(0) @binding(2) var<storage, read_write> out: array<f32, 64>;
var<workgroup> shared_value: f32;

fn shade(uv: vec2<f32>) -> vec4<f32> {
    let c = textureSampleBias(t, s, uv, 0.5) + textureSample(t, s, uv);
    if c.a < fwidth(uv.x) + dpdyCoarse(uv.y) { discard; }
    return c;
}
fn shade_outer(uv: vec2<f32>) -> vec4<f32> { return shade(uv) * 0.5; }

fn publish(i: u32) -> f32 {
    if i == 0u { shared_value = 1.0; }
    workgroupBarrier();
    return workgroupUniformLoad(&shared_value);
}

fn never_called(uv: vec2<f32>) -> f32 {
    workgroupBarrier();
    return dpdx(uv.x);
}

@fragment
fn fs(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> { return shade_outer(uv); }

@compute @workgroup_size(64)
fn cs(@builtin(local_invocation_index) i: u32) {
    out[i] = publish(i);
    storageBarrier();
}
