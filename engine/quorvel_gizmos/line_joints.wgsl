// Joints between consecutive segments of a strip: one instance per interior point, or, with
// PULLED_VERTICES, a batch of joints per instance whose vertices read their points from
// uniform windows.
#import quorvel_render::view::View

@group(0) @binding(0) var<uniform> view: View;

struct LineGizmoUniform {
    line_width: f32,
    depth_bias: f32,
    resolution: u32,
#ifdef SIXTEEN_BYTE_ALIGNMENT
    _padding: f32,
#endif
}

@group(1) @binding(0) var<uniform> joints_gizmo: LineGizmoUniform;

const EPSILON: f32 = 4.88e-04;

#ifdef PULLED_VERTICES
#import quorvel_gizmos::line_windows::{colors, point}

// Joint `index / count` of the instance's batch and its vertex `index % count`.
fn pulled_input(index: u32, instance: u32, count: u32) -> VertexInput {
    let joint = instance * u32(#SEGMENTS_PER_INSTANCE) + index / count;
    var vertex: VertexInput;
    vertex.position_a = point(joint);
    vertex.position_b = point(joint + 1u);
    vertex.position_c = point(joint + 2u);
    vertex.color = colors[joint + 1u];
    vertex.index = index % count;
    return vertex;
}
#endif

struct VertexInput {
    @location(0) position_a: vec3<f32>,
    @location(1) position_b: vec3<f32>,
    @location(2) position_c: vec3<f32>,
    @location(3) color: vec4<f32>,
    @builtin(vertex_index) index: u32,
};

struct VertexOutput {
    @builtin(position) clip_position: vec4<f32>,
    @location(0) color: vec4<f32>,
};

struct Joint {
    clip_b: vec4<f32>,
    screen_b: vec2<f32>,
    ab: vec2<f32>,
    cb: vec2<f32>,
    ab_norm: vec2<f32>,
    cb_norm: vec2<f32>,
    color: vec4<f32>,
    line_width: f32,
};

fn clip_near_plane(a: vec4<f32>, b: vec4<f32>) -> vec4<f32> {
    if a.z > a.w && b.z <= b.w {
        let distance_a = a.z - a.w;
        let distance_b = b.z - b.w;
        let t = distance_a / (distance_a - distance_b) + EPSILON;
        return mix(a, b, t);
    }
    return a;
}

fn depth(clip: vec4<f32>) -> f32 {
    var depth: f32;
    if joints_gizmo.depth_bias >= 0.0 {
        depth = clip.z * (1.0 - joints_gizmo.depth_bias);
    } else {
        depth = clip.z * exp2(-joints_gizmo.depth_bias * log2(clip.w / clip.z - EPSILON));
    }
    return depth;
}

fn screen_of(clip: vec4<f32>, resolution: vec2<f32>) -> vec2<f32> {
    return resolution * (0.5 * clip.xy / clip.w + 0.5);
}

fn joint_setup(vertex: VertexInput) -> Joint {
    var clip_a = view.clip_from_world * vec4(vertex.position_a, 1.);
    var clip_b = view.clip_from_world * vec4(vertex.position_b, 1.);
    var clip_c = view.clip_from_world * vec4(vertex.position_c, 1.);
    clip_a = clip_near_plane(clip_a, clip_c);
    clip_b = clip_near_plane(clip_b, clip_a);
    clip_c = clip_near_plane(clip_c, clip_b);
    clip_a = clip_near_plane(clip_a, clip_c);

    let resolution = view.viewport.zw;
    let screen_a = screen_of(clip_a, resolution);
    let screen_b = screen_of(clip_b, resolution);
    let screen_c = screen_of(clip_c, resolution);

    var color = vertex.color;
    var line_width = joints_gizmo.line_width;
#ifdef PERSPECTIVE
    line_width /= clip_b.w;
#endif
    if line_width > 0.0 && line_width < 1.0 {
        color.a *= line_width;
        line_width = 1.0;
    }

    var j: Joint;
    j.clip_b = clip_b;
    j.screen_b = screen_b;
    j.ab = normalize(screen_b - screen_a);
    j.cb = normalize(screen_b - screen_c);
    j.ab_norm = vec2(-j.ab.y, j.ab.x);
    j.cb_norm = vec2(j.cb.y, -j.cb.x);
    j.color = color;
    j.line_width = line_width;
    return j;
}

fn joint_output(j: Joint, screen: vec2<f32>) -> VertexOutput {
    let resolution = view.viewport.zw;
    var out: VertexOutput;
    out.clip_position = vec4(j.clip_b.w * ((2.0 * screen) / resolution - 1.0), depth(j.clip_b), j.clip_b.w);
    out.color = j.color;
    return out;
}

fn bevel_joint(vertex: VertexInput) -> VertexOutput {
    var positions = array<vec2<f32>, 3>(
        vec2(0, 0),
        vec2(0, 0.5),
        vec2(0.5, 0),
    );
    let position = positions[vertex.index];
    let j = joint_setup(vertex);
    let tangent = normalize(j.ab - j.cb);
    let normal = vec2(-tangent.y, tangent.x);
    // The outer side of the bend.
    let sigma = sign(dot(j.ab + j.cb, normal));
    let p0 = j.line_width * sigma * j.ab_norm;
    let p1 = j.line_width * sigma * j.cb_norm;
    let screen = j.screen_b + position.x * p0 + position.y * p1;
    return joint_output(j, screen);
}

fn miter_joint(vertex: VertexInput) -> VertexOutput {
    var positions = array<vec3<f32>, 6>(
        vec3(0, 0, 0),
        vec3(0.5, 0, 0),
        vec3(0, 0.5, 0),
        vec3(0, 0, 0),
        vec3(0, 0.5, 0),
        vec3(0, 0, 0.5),
    );
    let position = positions[vertex.index];
    let j = joint_setup(vertex);
    let tangent = normalize(j.ab - j.cb);
    let normal = vec2(-tangent.y, tangent.x);
    let sigma = sign(dot(j.ab + j.cb, normal));
    let p0 = j.line_width * sigma * j.ab_norm;
    let p1 = j.line_width * sigma * normal / dot(normal, j.ab_norm);
    let p2 = j.line_width * sigma * j.cb_norm;
    let screen = j.screen_b + position.x * p0 + position.y * p1 + position.z * p2;
    return joint_output(j, screen);
}

fn round_joint(vertex: VertexInput) -> VertexOutput {
    let j = joint_setup(vertex);
    let in_triangle_index = f32(vertex.index) % 3.0;
    let tri_index = floor(f32(vertex.index) / 3.0);
    // The first vertex of every triangle is the joint point itself.
    let radius = sign(in_triangle_index) * 0.5 * j.line_width;
    let theta = acos(dot(j.ab_norm, j.cb_norm));
    let sigma = sign(dot(j.ab_norm, j.cb));
    let angle = theta * (tri_index + in_triangle_index - 1.0) / f32(joints_gizmo.resolution);
    let screen = j.screen_b + (sigma * radius * cos(angle)) * j.ab_norm + (radius * sin(angle)) * j.ab;
    return joint_output(j, screen);
}

#ifdef PULLED_VERTICES
@vertex
fn vertex_bevel(@builtin(vertex_index) index: u32, @builtin(instance_index) instance: u32) -> VertexOutput {
    return bevel_joint(pulled_input(index, instance, 3u));
}

@vertex
fn vertex_miter(@builtin(vertex_index) index: u32, @builtin(instance_index) instance: u32) -> VertexOutput {
    return miter_joint(pulled_input(index, instance, 6u));
}

@vertex
fn vertex_round(@builtin(vertex_index) index: u32, @builtin(instance_index) instance: u32) -> VertexOutput {
    return round_joint(pulled_input(index, instance, 3u * joints_gizmo.resolution));
}
#else
@vertex
fn vertex_bevel(vertex: VertexInput) -> VertexOutput {
    return bevel_joint(vertex);
}

@vertex
fn vertex_miter(vertex: VertexInput) -> VertexOutput {
    return miter_joint(vertex);
}

@vertex
fn vertex_round(vertex: VertexInput) -> VertexOutput {
    return round_joint(vertex);
}
#endif

struct FragmentInput {
    @location(0) color: vec4<f32>,
};

struct FragmentOutput {
    @location(0) color: vec4<f32>,
};

@fragment
fn fragment(in: FragmentInput) -> FragmentOutput {
    return FragmentOutput(in.color);
}
