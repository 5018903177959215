#import quorvel_render::view::View
#import quorvel_render::globals::Globals

@group(0) @binding(0) var<uniform> view: View;
@group(0) @binding(1) var<uniform> globals: Globals;

@group(1) @binding(0) var sprite_texture: texture_2d<f32>;
@group(1) @binding(1) var sprite_sampler: sampler;

struct UiVertexOutput {
    @location(0) uv: vec2<f32>,
    @location(1) color: vec4<f32>,
    // Dividing lines of the image region: left, top, right, bottom.
    @location(2) @interpolate(flat) texture_slices: vec4<f32>,
    // Dividing lines of the node, as fractions of its size.
    @location(3) @interpolate(flat) target_slices: vec4<f32>,
    // Repeats: sides across, sides down, centre across, centre down.
    @location(4) @interpolate(flat) repeat: vec4<f32>,
    // The image region in texture coordinates.
    @location(5) @interpolate(flat) atlas_rect: vec4<f32>,
    @builtin(position) position: vec4<f32>,
}

@vertex
fn vertex(
    @location(0) vertex_position: vec3<f32>,
    @location(1) vertex_uv: vec2<f32>,
    @location(2) vertex_color: vec4<f32>,
    @location(3) texture_slices: vec4<f32>,
    @location(4) target_slices: vec4<f32>,
    @location(5) repeat: vec4<f32>,
    @location(6) atlas_rect: vec4<f32>,
) -> UiVertexOutput {
    var out: UiVertexOutput;
    out.uv = vertex_uv;
    out.position = view.clip_from_world * vec4(vertex_position, 1.0);
    out.color = vertex_color;
    out.texture_slices = texture_slices;
    out.target_slices = target_slices;
    out.repeat = repeat;
    out.atlas_rect = atlas_rect;
    return out;
}

/// One axis of the node onto the same axis of the image region: the corner bands linearly,
/// the middle band `r` times over.
fn map_axis_with_repeat(p: f32, il: f32, ih: f32, tl: f32, th: f32, r: f32) -> f32 {
    if p < il {
        return (p / il) * tl;
    } else if ih < p {
        return th + ((p - ih) / (1. - ih)) * (1. - th);
    } else {
        return tl + fract((r * (p - il)) / (ih - il)) * (th - tl);
    }
}

fn map_uvs_to_slice(uv: vec2<f32>, target_slices: vec4<f32>, texture_slices: vec4<f32>, repeat: vec4<f32>) -> vec2<f32> {
    var r: vec2<f32>;
    if target_slices.x <= uv.x && uv.x <= target_slices.z && target_slices.y <= uv.y && uv.y <= target_slices.w {
        r = repeat.zw;
    } else {
        r = repeat.xy;
    }
    let x = map_axis_with_repeat(uv.x, target_slices.x, target_slices.z, texture_slices.x, texture_slices.z, r.x);
    let y = map_axis_with_repeat(uv.y, target_slices.y, target_slices.w, texture_slices.y, texture_slices.w, r.y);
    return vec2(x, y);
}

@fragment
fn fragment(in: UiVertexOutput) -> @location(0) vec4<f32> {
    let uv = map_uvs_to_slice(in.uv, in.target_slices, in.texture_slices, in.repeat);
    let atlas_uv = in.atlas_rect.xy + uv * (in.atlas_rect.zw - in.atlas_rect.xy);
    return in.color * textureSample(sprite_texture, sprite_sampler, atlas_uv);
}
