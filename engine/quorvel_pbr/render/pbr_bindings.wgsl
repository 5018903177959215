#define_import_path quorvel_pbr::pbr_bindings

#import quorvel_pbr::pbr_types::StandardMaterial
#import quorvel_pbr::mesh_bindings::mesh

@group(2) @binding(0) var<uniform> material: StandardMaterial;
@group(2) @binding(1) var base_color_texture: texture_2d<f32>;
@group(2) @binding(2) var base_color_sampler: sampler;
@group(2) @binding(3) var emissive_texture: texture_2d<f32>;
@group(2) @binding(4) var emissive_sampler: sampler;
@group(2) @binding(5) var metallic_roughness_texture: texture_2d<f32>;
@group(2) @binding(6) var metallic_roughness_sampler: sampler;
@group(2) @binding(7) var occlusion_texture: texture_2d<f32>;
@group(2) @binding(8) var occlusion_sampler: sampler;
@group(2) @binding(9) var normal_map_texture: texture_2d<f32>;
@group(2) @binding(10) var normal_map_sampler: sampler;
@group(2) @binding(11) var depth_map_texture: texture_2d<f32>;
@group(2) @binding(12) var depth_map_sampler: sampler;

#ifdef PBR_ANISOTROPY_TEXTURE_SUPPORTED
@group(2) @binding(13) var anisotropy_texture: texture_2d<f32>;
@group(2) @binding(14) var anisotropy_sampler: sampler;
#endif

#ifdef PBR_TRANSMISSION_TEXTURES_SUPPORTED
@group(2) @binding(15) var specular_transmission_texture: texture_2d<f32>;
@group(2) @binding(16) var specular_transmission_sampler: sampler;
@group(2) @binding(17) var thickness_texture: texture_2d<f32>;
@group(2) @binding(18) var thickness_sampler: sampler;
@group(2) @binding(19) var diffuse_transmission_texture: texture_2d<f32>;
@group(2) @binding(20) var diffuse_transmission_sampler: sampler;
#endif

#ifdef PBR_MULTI_LAYER_MATERIAL_TEXTURES_SUPPORTED
@group(2) @binding(21) var clearcoat_texture: texture_2d<f32>;
@group(2) @binding(22) var clearcoat_sampler: sampler;
@group(2) @binding(23) var clearcoat_roughness_texture: texture_2d<f32>;
@group(2) @binding(24) var clearcoat_roughness_sampler: sampler;
@group(2) @binding(25) var clearcoat_normal_texture: texture_2d<f32>;
@group(2) @binding(26) var clearcoat_normal_sampler: sampler;
#endif

// The material's flags as fragments branch on them. The G-buffer takes them only where the mesh
// records have a length (always): lavapipe writes the uniforms that alone decide a shader's
// branches into a copy of the shader that it compiles at each bind of their buffer, and never
// frees, whenever that halves the shader, as it does the G-buffer's (0.5 MB a frame for each
// material). It cannot fold a storage buffer's length, which WGSL still takes for uniform, so the
// branches may sample. The condition comes first because lavapipe's search for such uniforms
// writes past its own table for a fragment's fourth uniform buffer and later ones whenever a
// condition reads one before a value it cannot fold, and then crashes at a bind: a joined value
// read after the flags, or the flags joined in the forward shader, did. The forward shader,
// which inlining never halves, reads them plain, as do devices whose mesh records are a uniform
// array of fixed length.
fn material_flags() -> u32 {
#ifdef PREPASS_PIPELINE
#ifdef DEFERRED_PREPASS
#ifndef PER_OBJECT_BUFFER_BATCH_SIZE
    return select(0u, material.flags, arrayLength(&mesh) != 0u);
#endif
#endif
#endif
    return material.flags;
}
