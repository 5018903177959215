enable f16;
// f16 as the engine's shaders would use it: the front end takes it, the SPIR-V writer refuses it.
struct Settings { threshold: f32, knee: f32, scale: vec2<f32>, _pad: f16 }
@group(0) @binding(0) var<uniform> settings: Settings;
@group(0) @binding(1) var<storage, read_write> halves: array<vec2<f16>>;

@fragment
fn tint(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {
    let h = f16(settings.threshold) * f16(uv.x);
    return vec4(f32(h), vec2<f32>(settings.scale), 1.0);
}

@compute @workgroup_size(64)
fn pack(@builtin(global_invocation_id) gid: vec3<u32>) {
    let back = unpack2x16float(pack2x16float(vec2(f32(gid.x), 0.5)));
    halves[gid.x] = vec2<f16>(back) + halves[gid.x].yx;
}
