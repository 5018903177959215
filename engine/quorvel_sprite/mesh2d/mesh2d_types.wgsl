#define_import_path quorvel_sprite::mesh2d_types

struct Mesh2d {
    // The affine world-from-local transform, transposed to three rows;
    // `affine3_to_square` expands it to a 4x4 matrix.
    world_from_local: mat3x4<f32>,
    // The inverse transpose of the linear part, packed into nine floats;
    // `mat2x4_f32_to_mat3x3_unpack` rebuilds the 3x3 matrix.
    local_from_world_transpose_a: mat2x4<f32>,
    local_from_world_transpose_b: f32,
    // Per-mesh options, one bit each (up to 32).
    flags: u32,
};
