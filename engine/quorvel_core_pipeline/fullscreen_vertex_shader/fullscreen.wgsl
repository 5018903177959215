#define_import_path quorvel_core_pipeline::fullscreen_vertex_shader

struct FullscreenVertexOutput {
    @builtin(position)
    position: vec4<f32>,
    @location(0)
    uv: vec2<f32>,
};

@vertex
fn fullscreen_vertex_shader(@builtin(vertex_index) vertex_index: u32) -> FullscreenVertexOutput {
    let uv = vec2<f32>(f32(vertex_index >> 1u), f32(vertex_index & 1u)) * 2.0;
    let clip_position = vec4<f32>(uv * vec2<f32>(2.0, -2.0) + vec2<f32>(-1.0, 1.0), 0.0, 1.0);
    return FullscreenVertexOutput(clip_position, uv);
}

// What a half-float texture that converts toward zero, as lavapipe's do, holds for `v` (values
// already of half precision stay as they are): for a pass drawn in place of that texture.
fn stored_as_half(v: vec4<f32>) -> vec4<f32> {
    let normal = bitcast<vec4<f32>>(bitcast<vec4<u32>>(v) & vec4<u32>(0xffffe000u));
    // Below the smallest normal half, steps of 2^-24.
    let subnormal = trunc(v * 16777216.0) * (1.0 / 16777216.0);
    return select(normal, subnormal, abs(v) < vec4<f32>(6.103515625e-5));
}
