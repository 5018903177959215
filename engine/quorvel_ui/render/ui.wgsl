#import quorvel_render::view::View

const TEXTURED = 1u;
const RIGHT_VERTEX = 2u;
const BOTTOM_VERTEX = 4u;
const BORDER = 8u;

fn enabled(flags: u32, mask: u32) -> bool {
    return (flags & mask) != 0u;
}

@group(0) @binding(0) var<uniform> view: View;

struct VertexOutput {
    @location(0) uv: vec2<f32>,
    @location(1) color: vec4<f32>,
    // Full size of the box.
    @location(2) @interpolate(flat) size: vec2<f32>,
    @location(3) @interpolate(flat) flags: u32,
    // top left, top right, bottom right, bottom left
    @location(4) @interpolate(flat) radius: vec4<f32>,
    // left, top, right, bottom
    @location(5) @interpolate(flat) border: vec4<f32>,
    // This fragment's place relative to the centre of the box.
    @location(6) point: vec2<f32>,
    @builtin(position) position: vec4<f32>,
};

@vertex
fn vertex(
    @location(0) vertex_position: vec3<f32>,
    @location(1) vertex_uv: vec2<f32>,
    @location(2) vertex_color: vec4<f32>,
    @location(3) flags: u32,
    @location(4) radius: vec4<f32>,
    @location(5) border: vec4<f32>,
    @location(6) size: vec2<f32>,
    @location(7) point: vec2<f32>,
) -> VertexOutput {
    var out: VertexOutput;
    out.uv = vertex_uv;
    out.position = view.clip_from_world * vec4<f32>(vertex_position, 1.0);
    out.color = vertex_color;
    out.flags = flags;
    out.radius = radius;
    out.size = size;
    out.border = border;
    out.point = point;
    return out;
}

@group(1) @binding(0) var sprite_texture: texture_2d<f32>;
@group(1) @binding(1) var sprite_sampler: sampler;

// Signed distance from `point` to the edge of a box of full size `size` centred at the origin
// with the corner radii `corner_radii` (top left, top right, bottom right, bottom left):
// negative inside, positive outside. y grows downwards.
fn sd_rounded_box(point: vec2<f32>, size: vec2<f32>, corner_radii: vec4<f32>) -> f32 {
    // The pair of radii of the point's half, both read left to right.
    let rs = select(corner_radii.xy, corner_radii.wz, 0.0 < point.y);
    let radius = select(rs.x, rs.y, 0.0 < point.x);
    // From the nearest corner to the point.
    let corner_to_point = abs(point) - 0.5 * size;
    // From the centre of the corner's circle to the point.
    let q = corner_to_point + radius;
    let l = length(max(q, vec2<f32>(0.0)));
    let m = min(max(q.x, q.y), 0.0);
    return l + m - radius;
}

// Signed distance to the inner edge of a border of widths `inset` (left, top, right, bottom).
fn sd_inset_rounded_box(point: vec2<f32>, size: vec2<f32>, radius: vec4<f32>, inset: vec4<f32>) -> f32 {
    let inner_size = size - inset.xy - inset.zw;
    let inner_center = inset.xy + 0.5 * inner_size - 0.5 * size;
    let inner_point = point - inner_center;

    var r = radius;
    r.x = r.x - max(inset.x, inset.y);
    r.y = r.y - max(inset.z, inset.y);
    r.z = r.z - max(inset.z, inset.w);
    r.w = r.w - max(inset.x, inset.w);

    let half_size = inner_size * 0.5;
    let min_size = min(half_size.x, half_size.y);
    r = min(max(r, vec4<f32>(0.0)), vec4<f32>(min_size));

    return sd_rounded_box(inner_point, inner_size, r);
}

// Coverage over one unit of distance; the caller clamps the alpha.
fn antialias(distance: f32) -> f32 {
    return min(1.0, 0.5 - distance);
}

fn draw(in: VertexOutput, texture_color: vec4<f32>) -> vec4<f32> {
    let color = select(in.color, in.color * texture_color, enabled(in.flags, TEXTURED));
    let external_distance = sd_rounded_box(in.point, in.size, in.radius);
    let internal_distance = sd_inset_rounded_box(in.point, in.size, in.radius, in.border);
    // Negative only inside the ring.
    let border_distance = max(external_distance, -internal_distance);

#ifdef ANTI_ALIAS
    // Where a side has no width the edges meet; the hard test keeps such boxes without a
    // faint outline.
    let t = select(1.0 - step(0.0, border_distance), antialias(border_distance), external_distance < internal_distance);
#else
    let t = 1.0 - step(0.0, border_distance);
#endif
    return vec4<f32>(color.rgb, saturate(color.a * t));
}

fn draw_background(in: VertexOutput, texture_color: vec4<f32>) -> vec4<f32> {
    let color = select(in.color, in.color * texture_color, enabled(in.flags, TEXTURED));
    // Only the area inside the border's inner edge.
    let internal_distance = sd_inset_rounded_box(in.point, in.size, in.radius, in.border);

#ifdef ANTI_ALIAS
    let t = antialias(internal_distance);
#else
    let t = 1.0 - step(0.0, internal_distance);
#endif
    return vec4<f32>(color.rgb, saturate(color.a * t));
}

@fragment
fn fragment(in: VertexOutput) -> @location(0) vec4<f32> {
    // Sampled in uniform control flow, before the branch.
    let texture_color = textureSample(sprite_texture, sprite_sampler, in.uv);

    if enabled(in.flags, BORDER) {
        return draw(in, texture_color);
    } else {
        return draw_background(in, texture_color);
    }
}
