// A light and dark checkerboard over the mesh's texture coordinates, `scale` squares per unit.
#import quorvel_pbr::forward_io::VertexOutput

@group(2) @binding(0) var<uniform> scale: f32;

// 0 on the squares whose cell indices sum to an even number, 1 on the others (negative cells too).
fn checker_parity(uv: vec2<f32>) -> f32 {
    let cell = floor(uv * scale);
    let sum = cell.x + cell.y;
    return sum - 2.0 * floor(sum * 0.5);
}

@fragment
fn fragment(in: VertexOutput) -> @location(0) vec4<f32> {
#ifdef VERTEX_UVS_A
    let uv = in.uv;
#else
    let uv = vec2<f32>(0.0, 0.0);
#endif
    let v = mix(0.9, 0.1, checker_parity(uv));
    return vec4<f32>(v, v, v, 1.0);
}
