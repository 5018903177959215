#import quorvel_render::view::View

struct SkyboxUniforms {
    brightness: f32,
    transform: mat4x4<f32>,
#ifdef SIXTEEN_BYTE_ALIGNMENT
    _wasm_padding_8b: u32,
    _wasm_padding_12b: u32,
    _wasm_padding_16b: u32,
#endif
}

@group(0) @binding(0) var skybox: texture_cube<f32>;
@group(0) @binding(1) var skybox_sampler: sampler;
@group(0) @binding(2) var<uniform> view: View;
@group(0) @binding(3) var<uniform> uniforms: SkyboxUniforms;

struct VertexOutput {
    @builtin(position) position: vec4<f32>,
};

// The position within the viewport, (0, 0) at its top left and (1, 1) at its bottom right.
fn coords_to_viewport_uv(position: vec2<f32>, viewport: vec4<f32>) -> vec2<f32> {
    return (position - viewport.xy) / viewport.zw;
}

fn coords_to_ray_direction(position: vec2<f32>, viewport: vec4<f32>) -> vec3<f32> {
    let uv = coords_to_viewport_uv(position, viewport);
    let ndc = uv * vec2<f32>(2.0, -2.0) + vec2<f32>(-1.0, 1.0);
    // The near plane: an infinite reversed projection puts the far plane at infinity.
    let near = view.view_from_clip * vec4<f32>(ndc, 1.0, 1.0);
    let dir = near.xyz / near.w;
    let turned = (uniforms.transform * vec4<f32>(dir, 1.0)).xyz;
    // w = 0 keeps the camera's translation out.
    let world = (view.world_from_view * vec4<f32>(turned, 0.0)).xyz;
    return normalize(world);
}

// One triangle whose square part covers the clip rectangle, at depth 0.0, so that with
// GreaterEqual only pixels nothing was drawn on pass.
@vertex
fn skybox_vertex(@builtin(vertex_index) vertex_index: u32) -> VertexOutput {
    let corner = vec4<f32>(f32(vertex_index & 1u), f32((vertex_index >> 1u) & 1u), 0.25, 0.5) * 4.0 - vec4<f32>(1.0);
    return VertexOutput(corner);
}

@fragment
fn skybox_fragment(in: VertexOutput) -> @location(0) vec4<f32> {
    let ray = coords_to_ray_direction(in.position.xy, view.viewport);
    // Cube maps are left-handed.
    let color = textureSample(skybox, skybox_sampler, vec3<f32>(ray.xy, -ray.z));
    return vec4<f32>(color.rgb * uniforms.brightness, color.a);
}
