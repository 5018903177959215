struct Skin { joints: array<mat4x4<f32>, 256> }
@group(1) @binding(0) var<uniform> skin: Skin;
struct Morph { weights: array<vec4<f32>, 16> }
@group(1) @binding(1) var<uniform> morph: Morph;
@group(1) @binding(2) var morph_targets: texture_3d<f32>;
struct Vertex {
    @location(0) position: vec3<f32>,
    @location(1) normal: vec3<f32>,
    @location(2) tangent: vec4<f32>,
    @location(3) joints: vec4<u32>,
    @location(4) weights: vec4<f32>,
    @builtin(vertex_index) index: u32,
}
struct Out {
    @builtin(position) @invariant pos: vec4<f32>,
    @location(0) @interpolate(linear, centroid) n: vec3<f32>,
    @location(1) t: vec4<f32>,
}
fn skin_model(indexes: vec4<u32>, weights: vec4<f32>) -> mat4x4<f32> {
    return weights.x * skin.joints[indexes.x]
        + weights.y * skin.joints[indexes.y]
        + weights.z * skin.joints[indexes.z]
        + weights.w * skin.joints[indexes.w];
}
fn morph_weight(i: u32) -> f32 {
    let w = morph.weights[i / 4u];
    return w[i % 4u];
}
fn morph_offset(v: u32, target_index: u32) -> vec3<f32> {
    let dims = textureDimensions(morph_targets);
    let coord = vec3(v % dims.x, v / dims.x, target_index);
    return textureLoad(morph_targets, coord, 0).xyz;
}
@vertex
fn vs(v: Vertex) -> Out {
    var p = v.position;
    for (var i = 0u; i < 64u; i++) {
        let w = morph_weight(i);
        if w == 0.0 { continue; }
        p += w * morph_offset(v.index, i);
    }
    let m = skin_model(v.joints, v.weights);
    var o: Out;
    o.pos = m * vec4(p, 1.0);
    let n3 = mat3x3(m[0].xyz, m[1].xyz, m[2].xyz);
    o.n = normalize(n3 * v.normal);
    o.t = vec4(normalize(n3 * v.tangent.xyz), v.tangent.w);
    var flags = 0u;
    flags |= 1u << 3u;
    flags = flags & ~2u;
    let ptr_p = &o.t;
    (*ptr_p).w *= -1.0;
    o.t.x = select(o.t.x, 0.0, (flags & 8u) != 0u && o.t.y > 1.0);
    return o;
}
