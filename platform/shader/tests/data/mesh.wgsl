// A mesh shader in the shape the engine's PBR path uses.
struct View {
    view_proj: mat4x4<f32>,
    world_position: vec3<f32>,
    exposure: f32,
    viewport: vec4<f32>,
}

struct Mesh {
    model: mat4x4<f32>,
    inverse_transpose_model: mat3x4<f32>,
    flags: u32,
}

struct Light {
    color: vec4<f32>,
    direction: vec3<f32>,
    range: f32,
}

struct Lights {
    count: u32,
    items: array<Light, 8>,
}

struct VertexInput {
    @location(0) position: vec3<f32>,
    @location(1) normal: vec3<f32>,
    @location(2) uv: vec2<f32>,
    @builtin(instance_index) instance: u32,
}

struct VertexOutput {
    @builtin(position) clip_position: vec4<f32>,
    @location(0) world_position: vec4<f32>,
    @location(1) world_normal: vec3<f32>,
    @location(2) uv: vec2<f32>,
    @location(3) @interpolate(flat) instance: u32,
}

const PI: f32 = 3.141592653589793;
const MAX_LIGHTS = 8u;
const AMBIENT = vec3(0.03, 0.03, 0.03);
const KERNEL = array<f32, 3>(0.25, 0.5, 0.25);

@group(0) @binding(0) var<uniform> view: View;
@group(1) @binding(0) var<storage, read> meshes: array<Mesh>;
@group(0) @binding(1) var<storage> lights: Lights;
@group(2) @binding(0) var base_color_texture: texture_2d<f32>;
@group(2) @binding(1) var base_color_sampler: sampler;
@group(2) @binding(2) var shadow_map: texture_depth_2d;
@group(2) @binding(3) var shadow_sampler: sampler_comparison;
var<private> seed: u32 = 7u;

fn saturate_dot(a: vec3<f32>, b: vec3<f32>) -> f32 {
    return clamp(dot(a, b), 0.0, 1.0);
}

fn distribution_ggx(n_dot_h: f32, roughness: f32) -> f32 {
    let a = roughness * roughness;
    let a2 = a * a;
    let d = n_dot_h * n_dot_h * (a2 - 1.0) + 1.0;
    return a2 / (PI * d * d);
}

fn fresnel(f0: vec3<f32>, v_dot_h: f32) -> vec3<f32> {
    return f0 + (vec3<f32>(1.0) - f0) * pow(1.0 - v_dot_h, 5.0);
}

fn next_random() -> f32 {
    seed = seed * 747796405u + 2891336453u;
    var word = ((seed >> ((seed >> 28u) + 4u)) ^ seed) * 277803737u;
    word = (word >> 22u) ^ word;
    return f32(word) / 4294967295.0;
}

@vertex
fn vertex(in: VertexInput) -> VertexOutput {
    var out: VertexOutput;
    let mesh = meshes[in.instance];
    out.world_position = mesh.model * vec4<f32>(in.position, 1.0);
    out.clip_position = view.view_proj * out.world_position;
    let m = mat3x3<f32>(mesh.inverse_transpose_model[0].xyz, mesh.inverse_transpose_model[1].xyz, mesh.inverse_transpose_model[2].xyz);
    out.world_normal = normalize(m * in.normal);
    out.uv = in.uv;
    out.instance = in.instance;
    return out;
}

@fragment
fn fragment(in: VertexOutput, @builtin(front_facing) is_front: bool) -> @location(0) vec4<f32> {
    var color = textureSample(base_color_texture, base_color_sampler, in.uv);
    if (color.a < 0.5) {
        discard;
    }
    var n = normalize(in.world_normal);
    if (!is_front) {
        n = -n;
    }
    let v = normalize(view.world_position - in.world_position.xyz);
    var lit = AMBIENT * color.rgb;
    for (var i = 0u; i < min(lights.count, MAX_LIGHTS); i++) {
        let light = lights.items[i];
        let l = normalize(-light.direction);
        let h = normalize(l + v);
        let d = distribution_ggx(saturate_dot(n, h), 0.5);
        let f = fresnel(vec3(0.04), saturate_dot(v, h));
        lit += (color.rgb / PI + d * f) * light.color.rgb * saturate_dot(n, l);
    }
    let shadow = textureSampleCompareLevel(shadow_map, shadow_sampler, in.uv, 0.5);
    let blur = KERNEL[0] + KERNEL[1] + KERNEL[2];
    var k = 0;
    loop {
        k += 1;
        if k >= 4 { break; }
        continuing {
            break if k > 10;
        }
    }
    switch (in.instance % 3u) {
        case 0u, 1u: { lit *= 0.9; }
        default: {}
    }
    let exposure = select(1.0, view.exposure, view.exposure > 0.0);
    let dx = dpdx(in.uv.x) + fwidth(in.uv).y;
    return vec4(lit * shadow * blur * exposure + vec3(dx * 0.0), color.a);
}

@compute @workgroup_size(8, 8, 1)
fn blur_main(@builtin(global_invocation_id) id: vec3<u32>) {
    let x = i32(id.x) - 1;
    _ = x;
}
