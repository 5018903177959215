struct FullscreenOut {
    @builtin(position) position: vec4<f32>,
    @location(0) uv: vec2<f32>,
}
@vertex
fn fullscreen(@builtin(vertex_index) vertex_index: u32) -> FullscreenOut {
    var positions = array(vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
    let p = positions[vertex_index];
    let uv = vec2<f32>(f32(vertex_index >> 1u), f32(vertex_index & 1u)) * 2.0;
    return FullscreenOut(vec4(p, 0.0, 1.0), uv);
}
struct Settings { threshold: f32, knee: f32, scale: vec2<f32>, _pad: f32 }
@group(0) @binding(0) var input_texture: texture_2d<f32>;
@group(0) @binding(1) var input_sampler: sampler;
@group(0) @binding(2) var<uniform> settings: Settings;
@group(0) @binding(3) var cubes: binding_array<texture_cube<f32>, 4>;
@group(0) @binding(4) var volumes: binding_array<texture_3d<f32>>;
@group(0) @binding(5) var out_tex: texture_storage_2d<rgba16float, write>;
@group(0) @binding(6) var hist: texture_storage_2d<r32uint, write>;

fn luminance(c: vec3<f32>) -> f32 { return dot(c, vec3<f32>(0.2126, 0.7152, 0.0722)); }
fn tonemap_aces(x: vec3<f32>) -> vec3<f32> {
    let a = 2.51; let b = 0.03; let c = 2.43; let d = 0.59; let e = 0.14;
    return saturate((x * (a * x + b)) / (x * (c * x + d) + e));
}
fn srgb(c: f32) -> f32 {
    if c <= 0.0031308 { return c * 12.92; }
    return 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}
@fragment
fn bloom(in: FullscreenOut) -> @location(0) vec4<f32> {
    let texel = 1.0 / vec2<f32>(textureDimensions(input_texture, 0));
    var sum = vec3(0.0);
    let offsets = array<vec2<f32>, 4>(vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, 1.0));
    for (var i = 0; i < 4; i += 1) {
        sum += textureSampleLevel(input_texture, input_sampler, in.uv + offsets[i] * texel, 0.0).rgb;
    }
    sum *= 0.25;
    let l = luminance(sum);
    let soft = clamp(l - settings.threshold + settings.knee, 0.0, 2.0 * settings.knee);
    let w = max(soft * soft / (4.0 * settings.knee + 1e-4), l - settings.threshold) / max(l, 1e-4);
    let env = textureSampleLevel(cubes[2], input_sampler, normalize(vec3(in.uv, 1.0)), 0.0);
    let vol = textureSampleLevel(volumes[0], input_sampler, vec3(in.uv, 0.5), 0.0);
    let t = tonemap_aces(sum * w + env.rgb * 0.0 + vol.rgb * 0.0);
    return vec4(srgb(t.r), srgb(t.g), srgb(t.b), 1.0);
}
@compute @workgroup_size(16, 16)
fn histogram(@builtin(global_invocation_id) gid: vec3<u32>) {
    let dims = textureDimensions(input_texture);
    if (any(gid.xy >= dims)) { return; }
    let c = textureLoad(input_texture, vec2<i32>(gid.xy), 0);
    let bin = u32(clamp(log2(luminance(c.rgb)) * 16.0 + 128.0, 0.0, 255.0));
    textureStore(hist, vec2<u32>(bin, 0u), vec4<u32>(1u, 0u, 0u, 0u));
    textureStore(out_tex, gid.xy, vec4(c.rgb, 1.0));
    let packed = pack2x16float(c.rg);
    let back = unpack2x16float(packed);
    _ = back;
}
