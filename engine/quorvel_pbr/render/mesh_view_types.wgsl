#define_import_path quorvel_pbr::mesh_view_types

// One point or spot light of binding 8; 80 bytes, stride 80.
struct ClusterableObject {
    // point light: (0, -1, shadow_map_near_z, 0); spot light: (forward.x, forward.z, scale, offset)
    light_custom_data: vec4<f32>,
    color_inverse_square_range: vec4<f32>,
    position_radius: vec4<f32>,
    flags: u32,
    shadow_depth_bias: f32,
    shadow_normal_bias: f32,
    spot_light_tan_angle: f32,
    soft_shadow_size: f32,
    shadow_map_near_z: f32,
    pad_a: f32,
    pad_b: f32,
};

const POINT_LIGHT_FLAGS_SHADOWS_ENABLED_BIT: u32 = 1u;
const POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE: u32 = 2u;
const POINT_LIGHT_FLAGS_VOLUMETRIC_BIT: u32 = 4u;

#if AVAILABLE_STORAGE_BUFFER_BINDINGS >= 3
struct ClusterableObjects {
    data: array<ClusterableObject>,
};
// One object index per element.
struct ClusterLightIndexLists {
    data: array<u32>,
};
// Per cluster (offset, point count, spot count, 0).
struct ClusterOffsetsAndCounts {
    data: array<vec4<u32>>,
};
#else
struct ClusterableObjects {
    data: array<ClusterableObject, 204u>,
};
// Sixteen 8-bit indices per vector.
struct ClusterLightIndexLists {
    data: array<vec4<u32>, 1024u>,
};
// Four packed words per vector: offset in bits 18-31, point count 9-17, spot count 0-8.
struct ClusterOffsetsAndCounts {
    data: array<vec4<u32>, 1024u>,
};
#endif
