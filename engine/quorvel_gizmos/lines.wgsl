// Line segments: six vertices per segment make a screen-space quad of the line width. One
// instance per segment, or, with PULLED_VERTICES, a batch of segments per instance whose
// vertices (four a quad, through an index buffer) read their points from uniform windows.
#import quorvel_render::view::View

@group(0) @binding(0) var<uniform> view: View;

struct LineGizmoUniform {
    line_width: f32,
    depth_bias: f32,
#ifdef SIXTEEN_BYTE_ALIGNMENT
    _padding: vec2<f32>,
#endif
}

@group(1) @binding(0) var<uniform> line_gizmo: LineGizmoUniform;

const EPSILON: f32 = 4.88e-04;

#ifdef PULLED_VERTICES
#import quorvel_gizmos::line_windows::{colors, point}
#endif

struct VertexInput {
    @location(0) position_a: vec3<f32>,
    @location(1) position_b: vec3<f32>,
    @location(2) color_a: vec4<f32>,
    @location(3) color_b: vec4<f32>,
    @builtin(vertex_index) index: u32,
};

struct VertexOutput {
    @builtin(position) clip_position: vec4<f32>,
    @location(0) color: vec4<f32>,
#ifndef NO_DOT_COORDINATE
    @location(1) uv: f32,
#endif
};

// Moves `a` just past the near plane towards `b` when only `a` lies on the camera side.
fn clip_near_plane(a: vec4<f32>, b: vec4<f32>) -> vec4<f32> {
    if a.z > a.w && b.z <= b.w {
        let distance_a = a.z - a.w;
        let distance_b = b.z - b.w;
        let t = distance_a / (distance_a - distance_b) + EPSILON;
        return mix(a, b, t);
    }
    return a;
}

fn line_vertex(vertex: VertexInput) -> VertexOutput {
    // Corners (-0.5, 0), (-0.5, 1), (0.5, 1), (-0.5, 0), (0.5, 1), (0.5, 0) read from bit masks:
    // a software rasteriser spills an indexed local array to memory for every vertex.
    let position = vec2(f32((0x34u >> vertex.index) & 1u) - 0.5, f32((0x16u >> vertex.index) & 1u));

    var clip_a = view.clip_from_world * vec4(vertex.position_a, 1.);
    var clip_b = view.clip_from_world * vec4(vertex.position_b, 1.);
    clip_a = clip_near_plane(clip_a, clip_b);
    clip_b = clip_near_plane(clip_b, clip_a);
    let clip = mix(clip_a, clip_b, position.y);

    let resolution = view.viewport.zw;
    let screen_a = resolution * (0.5 * clip_a.xy / clip_a.w + 0.5);
    let screen_b = resolution * (0.5 * clip_b.xy / clip_b.w + 0.5);

    let y_basis = normalize(screen_b - screen_a);
    let x_basis = vec2(-y_basis.y, y_basis.x);

    var color = mix(vertex.color_a, vertex.color_b, position.y);
    var line_width = line_gizmo.line_width;

#ifdef PERSPECTIVE
    line_width /= clip.w;
#endif
    // lavapipe keeps an output the fragment stage does not read, and shades and stores it for
    // every vertex: solid pipelines leave the dot coordinate out.
#ifndef NO_DOT_COORDINATE
    var uv: f32;
#ifdef PERSPECTIVE
    let pos0 = view.view_from_clip * vec4(0.0, -1.0, 0.0, 1.0);
    let pos1 = view.view_from_clip * vec4(0.0, 1.0, 0.0, 1.0);
    let near_clipping_plane_height = length(pos0.xyz - pos1.xyz);
    let world_a = view.world_from_clip * clip_a;
    let world_b = view.world_from_clip * clip_b;
    let world_distance = length(world_a.xyz - world_b.xyz);
    // Dots stay put when clipping moves the start.
    let clipped_offset = length(world_a.xyz - vertex.position_a);
    uv = (clipped_offset + position.y * world_distance) * resolution.y / near_clipping_plane_height / line_gizmo.line_width;
#else
    let camera_b = view.view_from_clip * clip_b;
    var depth_adaptment = -camera_b.z;
    if clip_b.w == 1.0 {
        depth_adaptment = 1.0;
    }
    uv = position.y * depth_adaptment * length(screen_b - screen_a) / line_gizmo.line_width;
#endif
#endif

    // Lines thinner than a pixel are drawn one pixel wide and correspondingly transparent.
    if line_width > 0.0 && line_width < 1.0 {
        color.a *= line_width;
        line_width = 1.0;
    }

    let screen = mix(screen_a, screen_b, position.y) + line_width * position.x * x_basis;

    var depth: f32;
    if line_gizmo.depth_bias >= 0.0 {
        depth = clip.z * (1.0 - line_gizmo.depth_bias);
    } else {
        depth = clip.z * exp2(-line_gizmo.depth_bias * log2(clip.w / clip.z - EPSILON));
    }

    var out: VertexOutput;
    out.clip_position = vec4(clip.w * ((2.0 * screen) / resolution - 1.0), depth, clip.w);
    out.color = color;
#ifndef NO_DOT_COORDINATE
    out.uv = uv;
#endif
    return out;
}

#ifdef PULLED_VERTICES
// lavapipe runs its vertex front end once per instance, and its cost of clipping a run of
// vertices grows with the run: each instance draws a batch of segments.
@vertex
fn vertex(@builtin(vertex_index) index: u32, @builtin(instance_index) instance: u32) -> VertexOutput {
    let segment = instance * u32(#SEGMENTS_PER_INSTANCE) + index / 4u;
#ifdef LINE_STRIP
    let a = segment;
#else
    let a = 2u * segment;
#endif
    var vertex: VertexInput;
    vertex.position_a = point(a);
    vertex.position_b = point(a + 1u);
    // Quad corners 0 to 3 are vertices 0, 1, 2 and 5 of the instanced form.
    let corner = index % 4u;
    vertex.index = corner + 2u * (corner / 3u);
    // A corner takes the colour of its own end, as the mix at 0 or 1 does: one gathered read
    // instead of two (mixing a colour with itself gives it back exactly).
    let color = colors[a + ((0x16u >> vertex.index) & 1u)];
    vertex.color_a = color;
    vertex.color_b = color;
    return line_vertex(vertex);
}
#else
@vertex
fn vertex(vertex: VertexInput) -> VertexOutput {
    return line_vertex(vertex);
}
#endif

struct FragmentInput {
    @builtin(position) position: vec4<f32>,
    @location(0) color: vec4<f32>,
    @location(1) uv: f32,
};

struct FragmentOutput {
    @location(0) color: vec4<f32>,
};

// Only the colour is read, so the dot coordinate is not set up for every triangle.
@fragment
fn fragment_solid(@location(0) color: vec4<f32>) -> FragmentOutput {
    return FragmentOutput(color);
}

@fragment
fn fragment_dotted(in: FragmentInput) -> FragmentOutput {
    var alpha: f32;
#ifdef PERSPECTIVE
    alpha = 1.0 - floor(in.uv % 2.0);
#else
    alpha = 1.0 - floor((in.uv * in.position.w) % 2.0);
#endif
    return FragmentOutput(vec4(in.color.xyz, in.color.w * alpha));
}
