#define_import_path quorvel_pbr::mesh_types

// One drawn instance; 160 bytes, read by index from the per-instance array.
struct Mesh {
    // Affine transforms stored transposed: vector i is row i of the 4x4 matrix.
    world_from_local: mat3x4<f32>,
    previous_world_from_local: mat3x4<f32>,
    // The inverse-transpose of the model's 3x3 part, column-major, split 8 + 1 so the record
    // packs without a padded mat3x3.
    local_from_world_transpose_a: mat2x4<f32>,
    local_from_world_transpose_b: f32,
    flags: u32,
    // Minimum corner in word 0, maximum in word 1, each 16 + 16 bits of 0..1 scaled to 65535.
    lightmap_uv_rect: vec2<u32>,
    first_vertex_index: u32,
    pad_a: u32,
    pad_b: u32,
    pad_c: u32,
};

#ifdef SKINNED
struct SkinnedMesh {
    data: array<mat4x4<f32>, 256u>,
};
#endif

#ifdef MORPH_TARGETS
struct MorphWeights {
    // 64 weights, four to a vector.
    weights: array<vec4<f32>, 16u>,
};
#endif

const MESH_FLAGS_VISIBILITY_RANGE_INDEX_BITS: u32 = 65535u;
const MESH_FLAGS_SHADOW_RECEIVER_BIT: u32 = 536870912u;
const MESH_FLAGS_TRANSMITTED_SHADOW_RECEIVER_BIT: u32 = 1073741824u;
// Set when the determinant of the model's 3x3 part is positive.
const MESH_FLAGS_SIGN_DETERMINANT_MODEL_3X3_BIT: u32 = 2147483648u;
