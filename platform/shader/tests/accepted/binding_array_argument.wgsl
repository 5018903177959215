// Binding arrays of textures and samplers passed to functions, and passed on.
@group(0) @binding(0) var ts: binding_array<texture_2d<f32>, 4>;
@group(0) @binding(1) var ss: binding_array<sampler, 2>;
@group(0) @binding(2) var rt: binding_array<texture_2d<f32>>;
fn sample(a: binding_array<texture_2d<f32>, 4>, s: binding_array<sampler, 2>, i: u32, uv: vec2f) -> vec4f {
    return textureSampleLevel(a[i], s[1], uv, 0.0);
}
fn passed_on(a: binding_array<texture_2d<f32>, 4>, s: binding_array<sampler, 2>, uv: vec2f) -> vec4f {
    return sample(a, s, 2u, uv) + textureLoad(a[0], vec2i(0), 0);
}
fn sample_unsized(a: binding_array<texture_2d<f32>>, i: u32) -> vec4f {
    return textureLoad(a[i], vec2i(0), 0);
}
@fragment fn main(@location(0) uv: vec2f, @location(1) @interpolate(flat) k: u32) -> @location(0) vec4f {
    return passed_on(ts, ss, uv) + sample_unsized(rt, k);
}
