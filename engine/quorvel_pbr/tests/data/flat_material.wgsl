#import quorvel_pbr::forward_io::VertexOutput

struct FlatMaterial {
    color: vec4<f32>,
}

@group(2) @binding(0) var<uniform> material: FlatMaterial;

@fragment
fn fragment(in: VertexOutput) -> @location(0) vec4<f32> {
    return material.color;
}
