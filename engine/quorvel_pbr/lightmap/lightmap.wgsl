#define_import_path quorvel_pbr::lightmap

#import quorvel_pbr::mesh_bindings::mesh

@group(1) @binding(4) var lightmaps_texture: texture_2d<f32>;
@group(1) @binding(5) var lightmaps_sampler: sampler;

// Baked light at `uv` (the mesh's lightmap coordinates, 0 to 1), placed in the mesh's rectangle
// of the lightmap (16-bit corners in the instance record), times the view's exposure.
fn lightmap(uv: vec2<f32>, exposure: f32, instance_index: u32) -> vec3<f32> {
    let packed_uv_rect = mesh[instance_index].lightmap_uv_rect;
    let uv_rect = vec4<f32>(vec4<u32>(
        packed_uv_rect.x & 0xffffu,
        packed_uv_rect.x >> 16u,
        packed_uv_rect.y & 0xffffu,
        packed_uv_rect.y >> 16u)) / 65535.0;
    let lightmap_uv = mix(uv_rect.xy, uv_rect.zw, uv);
    return textureSampleLevel(lightmaps_texture, lightmaps_sampler, lightmap_uv, 0.0).rgb * exposure;
}
