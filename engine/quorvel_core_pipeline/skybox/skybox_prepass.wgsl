#import quorvel_render::view::View
#import quorvel_core_pipeline::fullscreen_vertex_shader::FullscreenVertexOutput

struct PreviousViewUniforms {
    view_from_world: mat4x4<f32>,
    clip_from_world: mat4x4<f32>,
}

@group(0) @binding(0) var<uniform> view: View;
@group(0) @binding(1) var<uniform> previous_view: PreviousViewUniforms;

fn uv_to_ndc(uv: vec2<f32>) -> vec2<f32> {
    return uv * vec2<f32>(2.0, -2.0) + vec2<f32>(-1.0, 1.0);
}

// The motion of the far-plane point seen through the pixel. Neither product is divided by its
// w: at infinity w is 0, so a camera that only moves leaves the sky still.
@fragment
fn fragment(in: FullscreenVertexOutput) -> @location(1) vec4<f32> {
    let clip_pos = uv_to_ndc(in.uv);
    let world_pos = view.world_from_clip * vec4<f32>(clip_pos, 0.0, 1.0);
    let prev_clip_pos = (previous_view.clip_from_world * world_pos).xy;
    let velocity = (clip_pos - prev_clip_pos) * vec2<f32>(0.5, -0.5);
    return vec4<f32>(velocity.x, velocity.y, 0.0, 1.0);
}
