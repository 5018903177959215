// 2D sprites: matrices of two rows in uniform buffers, read by both stages.
struct Camera {
    view: mat2x2<f32>,
    affine: mat3x2<f32>,
    zoom: f32,
}
struct Sprite {
    tint: vec4<f32>,
    uv: mat3x2<f32>,
    frame: u32,
}
struct Sprites {
    items: array<Sprite, 8>,
    bones: array<mat4x2<f32>, 4>,
}
@group(0) @binding(0) var<uniform> camera: Camera;
@group(0) @binding(1) var<uniform> sprites: Sprites;
@group(0) @binding(2) var<uniform> shear: mat2x2<f32>;

struct VsOut {
    @builtin(position) position: vec4<f32>,
    @location(0) uv: vec2<f32>,
    @location(1) @interpolate(flat) sprite: u32,
}

@vertex
fn vs(@builtin(vertex_index) vi: u32, @builtin(instance_index) ii: u32) -> VsOut {
    let corner = vec2<f32>(f32(vi & 1u), f32(vi >> 1u));
    let s = sprites.items[ii];
    let bone = sprites.bones[ii % 4u];
    let world = camera.affine * vec3<f32>(corner, 1.0) + bone * vec4<f32>(corner, 0.0, 1.0);
    let p = camera.view * (shear * world) * camera.zoom;
    var out: VsOut;
    out.position = vec4<f32>(p, 0.0, 1.0);
    out.uv = s.uv * vec3<f32>(corner, f32(s.frame));
    out.sprite = ii;
    return out;
}

@fragment
fn fs(in: VsOut) -> @location(0) vec4<f32> {
    let column = sprites.items[in.sprite].uv[in.sprite % 3u];
    let warp = shear[in.sprite % 2u][1];
    return sprites.items[in.sprite].tint * vec4<f32>(in.uv + column, warp, 1.0);
}
