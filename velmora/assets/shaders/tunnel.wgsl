// The show's tunnel: its image scrolled and turned on the tube's texture coordinates, lit by
// its own emission, fading to black over the far end of the tube.
#import quorvel_pbr::forward_io::VertexOutput

@group(2) @binding(0) var tunnel_texture: texture_2d<f32>;
@group(2) @binding(1) var tunnel_sampler: sampler;
@group(2) @binding(2) var<uniform> uv_offset: vec2<f32>;
@group(2) @binding(3) var<uniform> base_color: vec4<f32>;
@group(2) @binding(4) var<uniform> uv_rotation: f32;
@group(2) @binding(5) var<uniform> fade_start: f32;
@group(2) @binding(6) var<uniform> fade_length: f32;
@group(2) @binding(7) var<uniform> emissive_strength: f32;

// Turned about the texture's centre, then scrolled. The scroll grows without bound.
fn tunnel_uv(uv: vec2<f32>) -> vec2<f32> {
    let c = cos(uv_rotation);
    let s = sin(uv_rotation);
    let d = uv - vec2<f32>(0.5, 0.5);
    return vec2<f32>(c * d.x - s * d.y, s * d.x + c * d.y) + vec2<f32>(0.5, 0.5) + uv_offset;
}

// 1 before fade_start, 0 from fade_start + fade_length on, linear between.
fn tunnel_fade(v: f32) -> f32 {
    if (fade_length <= 0.0) {
        return select(1.0, 0.0, v >= fade_start);
    }
    return 1.0 - clamp((v - fade_start) / fade_length, 0.0, 1.0);
}

@fragment
fn fragment(in: VertexOutput) -> @location(0) vec4<f32> {
#ifdef VERTEX_UVS_A
    let uv = in.uv;
#else
    let uv = vec2<f32>(0.0, 0.0);
#endif
    let unwrapped = tunnel_uv(uv);
    // The sampler clamps, so the coordinates wrap here; the gradients of the unwrapped ones
    // keep the level of detail steady across the jump at each wrap.
    let texel = textureSampleGrad(tunnel_texture, tunnel_sampler, fract(unwrapped), dpdx(unwrapped), dpdy(unwrapped));
    let rgb = texel.rgb * base_color.rgb * emissive_strength * tunnel_fade(uv.y);
    return vec4<f32>(rgb, 1.0);
}
