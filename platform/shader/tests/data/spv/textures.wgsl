// Every texture and sampler class, sampling variants, loads, stores and queries.
@group(0) @binding(0) var t1d: texture_1d<f32>;
@group(0) @binding(1) var t2d: texture_2d<f32>;
@group(0) @binding(2) var t2da: texture_2d_array<f32>;
@group(0) @binding(3) var t3d: texture_3d<f32>;
@group(0) @binding(4) var tcube: texture_cube<f32>;
@group(0) @binding(5) var tcubea: texture_cube_array<f32>;
@group(0) @binding(6) var tms: texture_multisampled_2d<f32>;
@group(0) @binding(7) var tu: texture_2d<u32>;
@group(0) @binding(8) var ti: texture_2d<i32>;
@group(1) @binding(0) var depth: texture_depth_2d;
@group(1) @binding(1) var depth_a: texture_depth_2d_array;
@group(1) @binding(2) var depth_cube: texture_depth_cube;
@group(1) @binding(3) var depth_ms: texture_depth_multisampled_2d;
@group(1) @binding(4) var depth_cube_a: texture_depth_cube_array;
@group(2) @binding(0) var samp: sampler;
@group(2) @binding(1) var cmp: sampler_comparison;
@group(3) @binding(0) var st_r16f: texture_storage_2d<r16float, write>;
@group(3) @binding(1) var st_r32u: texture_storage_2d<r32uint, read_write>;
@group(3) @binding(2) var st_rgba8: texture_storage_2d_array<rgba8unorm, write>;
@group(3) @binding(3) var st_3d: texture_storage_3d<rgba32float, read>;
@group(3) @binding(4) var st_1d: texture_storage_1d<rgba16float, write>;
@group(3) @binding(5) var cubes: binding_array<texture_cube<f32>, 4>;
@group(3) @binding(6) var volumes: binding_array<texture_3d<f32>, 2>;

fn sample_color(t: texture_2d<f32>, s: sampler, uv: vec2<f32>) -> vec4<f32> {
    return textureSample(t, s, uv);
}

@fragment
fn fs(@location(0) uv: vec2<f32>, @location(1) @interpolate(flat) layer: i32) -> @location(0) vec4<f32> {
    var c = textureSample(t1d, samp, uv.x);
    c += sample_color(t2d, samp, uv);
    c += textureSample(t2d, samp, uv, vec2<i32>(1, -1));
    c += textureSample(t2da, samp, uv, layer);
    c += textureSample(t3d, samp, vec3<f32>(uv, 0.5));
    c += textureSample(tcube, samp, vec3<f32>(uv, 1.0));
    c += textureSample(tcubea, samp, vec3<f32>(uv, 1.0), 2u);
    c += textureSampleBias(t2d, samp, uv, 0.5);
    c += textureSampleLevel(t2d, samp, uv, 1.5);
    c += textureSampleGrad(t2d, samp, uv, vec2<f32>(0.1), vec2<f32>(0.2));
    c += textureSampleBaseClampToEdge(t2d, samp, uv);
    c += textureGather(1, t2d, samp, uv);
    c += textureGather(0, tcube, samp, vec3<f32>(uv, 1.0));
    c += vec4<f32>(textureGather(0, tu, samp, uv));
    c += textureGather(depth, samp, uv, vec2<i32>(1, 1));
    c += textureGatherCompare(depth, cmp, uv, 0.5, vec2<i32>(-1, 0));
    var d = textureSampleCompare(depth, cmp, uv, 0.5);
    d += textureSampleCompareLevel(depth_a, cmp, uv, layer, 0.5);
    d += textureSampleCompare(depth_cube, cmp, vec3<f32>(uv, 1.0), 0.5);
    d += textureSampleCompareLevel(depth_cube_a, cmp, vec3<f32>(uv, 1.0), 1, 0.5);
    d += textureSampleLevel(depth, samp, uv, 0);
    d += textureSample(depth, samp, uv);
    d += textureSampleLevel(depth_a, samp, uv, layer, 1);
    let p = vec2<i32>(uv * 4.0);
    c += textureLoad(t2d, p, 0);
    c += textureLoad(t1d, p.x, 0);
    c += textureLoad(t2da, p, layer, 1);
    c += textureLoad(t3d, vec3<i32>(p, 0), 0);
    c += textureLoad(tms, p, 2);
    c += vec4<f32>(textureLoad(tu, vec2<u32>(p), 0u)) + vec4<f32>(textureLoad(ti, p, 0));
    d += textureLoad(depth, p, 0) + textureLoad(depth_ms, p, 1) + textureLoad(depth_a, p, 0, 0);
    c += textureLoad(st_3d, vec3<i32>(p, 1));
    c += textureSample(cubes[u32(layer) & 3u], samp, vec3<f32>(uv, 1.0));
    c += textureSampleLevel(volumes[1], samp, vec3<f32>(uv, 0.0), 0.0);
    let dims = textureDimensions(t2d) + textureDimensions(t2d, 1u) + textureDimensions(t2da) + textureDimensions(tcube);
    let dims3 = textureDimensions(t3d) + textureDimensions(st_3d);
    let n = textureNumLevels(t2d) + textureNumLayers(t2da) + textureNumSamples(tms) + textureNumLayers(depth_cube_a)
        + textureDimensions(t1d) + textureNumSamples(depth_ms) + textureNumLayers(st_rgba8);
    return c * d + vec4<f32>(f32(dims.x + dims3.z + n));
}

@compute @workgroup_size(8, 8)
fn store(@builtin(global_invocation_id) id: vec3<u32>) {
    let p = vec2<i32>(id.xy);
    textureStore(st_r16f, p, vec4<f32>(0.5));
    let old = textureLoad(st_r32u, p);
    textureStore(st_r32u, p, old + vec4<u32>(1u));
    textureStore(st_rgba8, p, 2, vec4<f32>(1.0, 0.0, 0.0, 1.0));
    textureStore(st_1d, p.x, vec4<f32>(0.25));
    textureBarrier();
}
